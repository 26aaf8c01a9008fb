# The two commands of the README: `make demo` and `make test`. Both install
# what is missing first, so they work on a fresh Debian 12 machine.
JOBS ?= $(shell nproc)
# cmake runs its own make; keep ours from passing on flags such as -w.
unexport MAKEFLAGS

.PHONY: all deps build build-asan build-fuzz test fuzz package demo bench eval clean

# How long `make fuzz` runs each fuzzer, in seconds.
FUZZ_SECONDS ?= 60

all: build

deps:
	@tools/install-deps

build: deps
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build -j $(JOBS)

build-asan: deps
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON >/dev/null
	@cmake --build build-asan -j $(JOBS)

# The fuzzers, built with clang in their own tree.
build-fuzz: deps
	@CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzzers

# Each fuzzer also runs for a few seconds from its seeds (tests labelled fuzz).
test: build build-asan build-fuzz
	ctest --test-dir build --output-on-failure -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS)
	ctest --test-dir build-fuzz -L fuzz --output-on-failure

fuzz: build-fuzz
	tools/fuzz build-fuzz $(FUZZ_SECONDS)

# A Debian package of both programs and the models (build/cameo-tools_*.deb).
package: build
	cd build && cpack -G DEB >/dev/null && ls -1 "$$PWD"/cameo-tools_*.deb

demo: build
	@tools/demo

bench: build
	@tools/bench

# Runs the program on folders of photographs (person/ and noperson/ inside, or
# flat) and writes a table and contact sheets to build/eval/.
eval: build
	@tools/eval $(EVAL_FOLDERS)

clean:
	rm -rf build build-asan build-fuzz
