# Every target does its own set-up: missing Debian packages first, then a configured build.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 5

.PHONY: all deps configure build run test bench soak fuzz clean format package

all: build

deps:
	@bash scripts/deps.sh

$(BUILD_DIR)/build.ninja:
	@bash scripts/deps.sh
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  $$(command -v ccache >/dev/null 2>&1 && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

configure: $(BUILD_DIR)/build.ninja

build: deps configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/bin/lanternix $(ARGS)

# The Debian package, build/lanternix_VERSION+BUILD_ARCH.deb: `sudo apt install ./build/lanternix_*.deb`.
package: build
	cd $(BUILD_DIR) && cpack -G DEB

# A short fuzzing smoke first, then every test; ctest's summary closes the output.
test: build
	bash scripts/fuzz.sh $(FUZZ_SMOKE_SECONDS)
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300

bench: build
	bash scripts/bench.sh $(BUILD_DIR)

# Not in `bench`: half an hour unless SOAK_MINUTES says otherwise.
SOAK_MINUTES ?= 30
soak: build
	SOAK_MINUTES=$(SOAK_MINUTES) $(BUILD_DIR)/bin/lanternix_soak

fuzz: deps
	bash scripts/fuzz.sh $(FUZZ_SECONDS)

format:
	find src tools tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) build-fuzz
