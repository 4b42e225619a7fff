# Thin wrapper over CMake: `make run` and `make test` are the two entry points.
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/debug
SANITIZE_DIR := build/sanitize

.PHONY: run test bench build-release build-test build-sanitize format package clean

# Without a display this one line is all the user sees, before anything is built.
run:
ifeq ($(DISPLAY)$(WAYLAND_DISPLAY),)
	$(error no desktop display: neither DISPLAY nor WAYLAND_DISPLAY is set; start Ombrel from a desktop session)
endif
	@$(MAKE) --no-print-directory build-release
	$(RELEASE_DIR)/ombrel

# Every benchmark prints its figures; each runs inside a network namespace of its own.
# The figures are the Release build's; its drivers need the test helpers built with it.
bench:
	scripts/install-deps test
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target bench

build-release:
	scripts/install-deps run
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# Tests run four at a time: most of their time is spent waiting on timers, peers and windows,
# each in namespaces and on a display of its own. Debug suite on two cores: 81 s at four at a
# time, 294 s one at a time on fifteen.
TEST_JOBS ?= 4

# Both suites run to their end; the failures of both are listed last, and any one fails it.
test: build-test build-sanitize
	@rm -f $(TEST_DIR)/Testing/Temporary/LastTestsFailed.log $(SANITIZE_DIR)/Testing/Temporary/LastTestsFailed.log; \
	failed=; \
	ctest --test-dir $(TEST_DIR) --output-on-failure -j $(TEST_JOBS) || failed="$$failed $(TEST_DIR)"; \
	ctest --test-dir $(SANITIZE_DIR) --output-on-failure -L sanitize -j $(TEST_JOBS) || failed="$$failed $(SANITIZE_DIR)"; \
	[ -z "$$failed" ] && exit 0; \
	echo; echo "make test: failed tests:"; \
	for dir in $$failed; do \
	    sed "s|^[0-9]*:|    $$dir: |" $$dir/Testing/Temporary/LastTestsFailed.log 2>/dev/null \
	        || echo "    $$dir: ctest failed without a list of failed tests"; \
	done; \
	exit 1

build-test:
	scripts/install-deps test
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(TEST_DIR) -j $(JOBS)

build-sanitize: build-test
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=Debug -DOMBREL_SANITIZE=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS)

# The Debian package (build/release/ombrel_*.deb) of the Release build.
package: build-release
	cd $(RELEASE_DIR) && cpack -G DEB

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
