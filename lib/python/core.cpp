// vexolan._core: the C interface of libvexolan for the Python package.
//
// One function, run(), does a call of the library on a thread of its own
// while the calling thread waits without the GIL, so that other Python
// threads go on meanwhile. The waiting thread wakes every 50 ms, takes the
// GIL and asks PyErr_CheckSignals whether a signal came (Ctrl-C at the
// terminal); when a handler raised (KeyboardInterrupt), the job is cancelled,
// the call is waited for (within milliseconds, without the GIL), and the
// exception goes to the caller. The numbers cross in hexadecimal, which
// Python converts at any size (its decimal conversion stops at 4300 digits
// by default).
//
// The package's __init__.py turns the plain tuple run() returns into the
// public objects and the statuses into exceptions.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/vexolan.h"

namespace {

// The events of a call, kept by the library's thread until the waiting
// thread, which holds the GIL, hands them to the Python callable.
struct Event {
    int kind;
    std::string method, text;
    double seconds;
};

class Mailbox {
public:
    static void Receive(const vexolan_event* event, void* self) {
        auto* box = static_cast<Mailbox*>(self);
        std::lock_guard<std::mutex> hold(box->lock);
        box->events.push_back({static_cast<int>(event->kind), event->method, event->text,
                               event->seconds});
        box->changed.notify_all();
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<Event> events;
    bool over = false;
};

// A call of the library on a thread of its own.
class Background {
public:
    Background(vexolan_job* job, bool primeTest, std::string input, vexolan_form form,
               Mailbox& mailbox)
        : job_(job), primeTest_(primeTest), input_(std::move(input)), form_(form),
          mailbox_(mailbox) {
        thread_ = std::thread([this] { Work(); });
    }
    ~Background() {
        if (thread_.joinable()) thread_.join();
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Waits up to the given time, or until an event comes; true once the
    // call is over. The events that came are moved to `events`.
    bool WaitFor(std::chrono::milliseconds time, std::vector<Event>& events) {
        std::unique_lock<std::mutex> hold(mailbox_.lock);
        mailbox_.changed.wait_for(hold, time,
                                  [this] { return mailbox_.over || !mailbox_.events.empty(); });
        events.swap(mailbox_.events);
        mailbox_.events.clear();
        return mailbox_.over;
    }
    void Join() { thread_.join(); }

    vexolan_status status = VEXOLAN_E_INTERNAL;
    vexolan_result* result = nullptr;

private:
    void Work() {
        status = primeTest_ ? vexolan_prime_test(job_, input_.c_str(), form_, &result)
                            : vexolan_factor(job_, input_.c_str(), form_, &result);
        std::lock_guard<std::mutex> hold(mailbox_.lock);
        mailbox_.over = true;
        mailbox_.changed.notify_all();
    }

    vexolan_job* job_;
    bool primeTest_;
    std::string input_;
    vexolan_form form_;
    Mailbox& mailbox_;
    std::thread thread_;
};

struct JobOwner {
    vexolan_job* job = nullptr;
    ~JobOwner() { vexolan_job_destroy(job); }
};

struct ResultOwner {
    vexolan_result* result = nullptr;
    ~ResultOwner() { vexolan_result_free(result); }
};

// (status, message, value_hex, complete, seconds,
//  [(hex, exponent, certainty, proof, certificate or None), ...], inexact)
PyObject* Answer(vexolan_status status, const char* message, const vexolan_result* result) {
    PyObject* parts = PyList_New(0);
    if (parts == nullptr) return nullptr;
    for (size_t i = 0; i < vexolan_result_count(result); ++i) {
        const vexolan_part* part = vexolan_result_part(result, i);
        PyObject* entry = Py_BuildValue("(siisz)", part->hex, part->exponent,
                                        static_cast<int>(part->certainty), part->proof,
                                        part->certificate);
        if (entry == nullptr || PyList_Append(parts, entry) < 0) {
            Py_XDECREF(entry);
            Py_DECREF(parts);
            return nullptr;
        }
        Py_DECREF(entry);
    }
    PyObject* answer = Py_BuildValue("(issidNi)", static_cast<int>(status), message,
                                     vexolan_result_value_hex(result),
                                     vexolan_result_complete(result),
                                     vexolan_result_seconds(result), parts,
                                     vexolan_result_inexact(result));
    return answer;
}

const char* kRunDoc =
    "run(prime_test, text, form, threads, timeout, prove, one, classic, progress, interval,\n"
    "    certificate)\n"
    "--\n\n"
    "One call of libvexolan: vexolan_prime_test when prime_test is true, else\n"
    "vexolan_factor, on `text` read as `form` (1: hexadecimal, 2: an expression),\n"
    "with the certificates of the form `certificate` (0: none, 1: native, 2: PARI,\n"
    "3: Primo). Returns (status, message, value_hex, complete, seconds, parts,\n"
    "inexact) with parts a list of (hex, exponent, certainty, proof, certificate\n"
    "or None). The GIL is released while the\n"
    "library works; a signal whose handler raises (Ctrl-C) cancels the call and\n"
    "the exception is raised here. progress, when not None, is called on this\n"
    "thread as progress(kind, method, text, seconds) for each event (kind 0:\n"
    "start, 1: progress, at most one every `interval` seconds, 2: done, 3:\n"
    "piece, 4: method, 5: factor, 6: prime); an\n"
    "exception it raises cancels the call and is raised here. Internal: use\n"
    "vexolan.factor and its kin.";

// Hands the events to the callable; false when it raised.
bool Deliver(PyObject* progress, const std::vector<Event>& events) {
    for (const Event& event : events) {
        PyObject* answer = PyObject_CallFunction(progress, "issd", event.kind, event.method.c_str(),
                                                 event.text.c_str(), event.seconds);
        if (answer == nullptr) return false;
        Py_DECREF(answer);
    }
    return true;
}

PyObject* Run(PyObject*, PyObject* args) {
    int primeTest = 0, form = 0, threads = 0, prove = 1, one = 0, classic = 0, certificate = 0;
    const char* text = nullptr;
    double timeout = 0.0, interval = 1.0;
    PyObject* progress = Py_None;
    if (!PyArg_ParseTuple(args, "psiidpppOdi:run", &primeTest, &text, &form, &threads, &timeout,
                          &prove, &one, &classic, &progress, &interval, &certificate))
        return nullptr;
    if (progress != Py_None && !PyCallable_Check(progress)) {
        PyErr_SetString(PyExc_TypeError, "progress must be callable or None");
        return nullptr;
    }
    Mailbox mailbox;
    vexolan_options options;
    vexolan_options_init(&options);
    options.threads = threads;
    options.time_limit = timeout;
    options.prove = prove;
    options.one_factor = one;
    options.methods = classic ? VEXOLAN_CLASSIC : VEXOLAN_MODERN;
    options.certificates = static_cast<vexolan_certificate_form>(certificate);
    if (progress != Py_None) {
        options.on_event = Mailbox::Receive;
        options.user_data = &mailbox;
        options.progress_interval = interval;
    }
    JobOwner owner;
    const vexolan_status made = vexolan_job_create(&options, &owner.job);
    if (made != VEXOLAN_OK) {
        ResultOwner none;
        return Answer(made, "options out of range", none.result);
    }

    Background call(owner.job, primeTest != 0, text, static_cast<vexolan_form>(form), mailbox);
    bool interrupted = false;
    std::vector<Event> events;
    for (;;) {
        bool over = false;
        Py_BEGIN_ALLOW_THREADS
        over = call.WaitFor(std::chrono::milliseconds(50), events);
        Py_END_ALLOW_THREADS
        const bool delivered = progress == Py_None || Deliver(progress, events);
        events.clear();
        if (over && delivered) break;
        if (!delivered || PyErr_CheckSignals() < 0) {
            interrupted = true;
            vexolan_cancel(owner.job);
            Py_BEGIN_ALLOW_THREADS
            call.Join();
            Py_END_ALLOW_THREADS
            break;
        }
    }
    ResultOwner result{call.result};
    if (interrupted) return nullptr;  // the handler's exception stands
    return Answer(call.status, vexolan_job_message(owner.job), result.result);
}

const char* kVerifyDoc =
    "verify(text)\n"
    "--\n\n"
    "vexolan_verify on the native certificates of `text`, without the GIL.\n"
    "Returns (status, valid, message). Internal: use vexolan.verify.";

PyObject* Verify(PyObject*, PyObject* args) {
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s:verify", &text)) return nullptr;
    JobOwner owner;
    const vexolan_status made = vexolan_job_create(nullptr, &owner.job);
    if (made != VEXOLAN_OK) return Py_BuildValue("(iis)", static_cast<int>(made), 0, "no job");
    int valid = 0;
    vexolan_status status = VEXOLAN_E_INTERNAL;
    Py_BEGIN_ALLOW_THREADS
    status = vexolan_verify(owner.job, text, &valid);
    Py_END_ALLOW_THREADS
    return Py_BuildValue("(iis)", static_cast<int>(status), valid, vexolan_job_message(owner.job));
}

PyMethodDef kMethods[] = {
    {"run", Run, METH_VARARGS, kRunDoc},
    {"verify", Verify, METH_VARARGS, kVerifyDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "vexolan._core",
    "The C interface of libvexolan for the package vexolan (internal).", -1, kMethods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__core(void) {
    PyObject* module = PyModule_Create(&kModule);
    if (module == nullptr) return nullptr;
    if (PyModule_AddStringConstant(module, "version", vexolan_version()) < 0 ||
        PyModule_AddIntConstant(module, "MAX_DIGITS", VEXOLAN_MAX_DIGITS) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
