// Text outputs: the screen and plain text files.
//
// Every message of the program goes through a Channel. The screen is standard
// output; an echo file is a text file. Tests capture what a channel received
// with a StringChannel. Write errors never end the program: they are noted in
// `ioError` for the dialogue to notice and clear.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

class Channel {
public:
    virtual ~Channel() = default;
    virtual void Write(std::string_view text) = 0;
    void EndLine() { Write("\n"); }
    void Line(std::string_view text) { Write(text); EndLine(); }
    // The screen is never wrapped; other channels wrap at the text form's width.
    virtual bool IsScreen() const { return false; }
    virtual void Flush() {}
    bool ioError = false;
    int errorNumber = 0;  // errno of the last failed write, 0 when unknown
};

// Standard output. Colours and clearing use ANSI sequences only when standard
// output is a terminal.
class ScreenChannel final : public Channel {
public:
    void Write(std::string_view text) override;
    bool IsScreen() const override { return true; }
    void Flush() override;
    // While lines are read through a line editor, the text after the last
    // line end (the "? " of the prompt) is held back until a flush or a line
    // end, so that the editor can take it and show it as its own prompt,
    // which it must know to redraw the line.
    void HoldOpenLine(bool hold);
    // The text held back, which is then no longer written.
    std::string TakeOpenLine();
private:
    void Put(std::string_view text);
    bool holdOpenLine_ = false;
    std::string openLine_;
};
ScreenChannel& Screen();

// A text file opened for appending (created when missing, never truncated).
class FileChannel final : public Channel {
public:
    ~FileChannel() override { Close(); }
    // Opens `name` for appending. Returns false when the file does not exist
    // (nothing is created then) or cannot be opened.
    bool OpenAppend(const std::string& name);
    // Creates `name` when it does not exist. Never truncates a file that exists.
    bool Create(const std::string& name);
    void Close();
    bool IsOpen() const { return file_ != nullptr; }
    void Write(std::string_view text) override;
    void Flush() override;
private:
    std::FILE* file_ = nullptr;
};

// Collects everything written; for tests. `screen` decides IsScreen().
class StringChannel final : public Channel {
public:
    explicit StringChannel(bool screen = false) : screen_(screen) {}
    void Write(std::string_view text) override { text_.append(text); }
    bool IsScreen() const override { return screen_; }
    const std::string& Text() const { return text_; }
    std::string Take() { std::string t; t.swap(text_); return t; }
private:
    bool screen_;
    std::string text_;
};

}  // namespace platform
