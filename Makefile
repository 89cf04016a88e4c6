# The README's two commands: `make run` and `make test`.
JOBS ?= $(shell nproc)

.PHONY: all setup build build-asan run test test-asan format lint clean

all: build

setup:
	@scripts/setup

build: setup
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

build-asan: setup
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

# The main job on the built-in default device.
run: build
	scripts/demo build/bin

test: build
	ctest --preset default -j $(JOBS)

test-asan: build-asan
	ctest --preset asan -j $(JOBS)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

lint: build
	git diff --name-only HEAD -- '*.cpp' | xargs -r clang-tidy -p build

clean:
	rm -rf build build-asan
