# The two everyday commands:
#   make run    build and start vexolan (needs only a C++ compiler, cmake, make)
#   make test   build and run every test (also needs GoogleTest and GMP)
# Also: make sanitize, make bench, make install PREFIX=..., make clean.
# CXX=clang++ builds with clang; BUILD=dir picks the build directory.
BUILD       ?= build
SAN_BUILD   ?= build-sanitize
BENCH_BUILD ?= build-bench
JOBS        ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX      ?= /usr/local
CMAKE_FLAGS ?=
# A compiler named on the command line or in the environment is handed to cmake.
ifneq ($(origin CXX),default)
CMAKE_FLAGS += -DCMAKE_CXX_COMPILER=$(CXX)
endif

.PHONY: all run test sanitize bench install deps-program deps-test deps-bench clean

all: run-build

# The program alone: a build directory configured once, tests only if their
# libraries happen to be there; only the program's target is built.
$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

run-build: deps-program $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target vexolan

run: run-build
	./$(BUILD)/dialogue/vexolan

test: deps-test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVEXOLAN_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

sanitize: deps-test
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXOLAN_SANITIZE=ON -DVEXOLAN_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

bench: deps-bench
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DVEXOLAN_BENCH=ON -DVEXOLAN_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@for b in $(BENCH_BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

install: run-build
	cmake --build $(BUILD) -j $(JOBS) --target vexolan_installables
	cmake --install $(BUILD) --prefix $(PREFIX)

deps-program:
	@sh scripts/ensure-deps.sh program
deps-test:
	@sh scripts/ensure-deps.sh test
deps-bench:
	@sh scripts/ensure-deps.sh bench

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(BENCH_BUILD)
