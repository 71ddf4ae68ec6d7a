# Set-up and test entry points. Run as root on Debian: the targets install what they need.
# A test runs once: a test that fails once is a fault.
#   make test   install packages, build, run the unit tests once each (in one clang ASan+UBSan
#               build that also holds the fuzz targets; the few that a sanitizer build cannot
#               hold in the normal build; the ThreadSanitizer targets again under TSan)
#               and every fuzz target for 20 seconds; ends with a table of each stage's times
#   make build  normal build only
#   make run    build, write the sample data to run/ and run the core on it in the test host:
#               with the demo animation on: PNG frames of the display go to run/frames (in a
#               window when DISPLAY is set, closing it ends the run; headless otherwise, for
#               RUN_FRAMES frames), all of them side by side in run/contact-sheet.png
#   make bench  build and run the benchmarks beside their peers (installs the peer libraries)
#               and print the table of project / peer ratios
#   make docs-frame  a headless run; a 480 px wide copy of its last frame goes to docs/run-frame.png
#   make vrel   build the texture-mapping tool, write its sample texture map (a car texture with
#               two grids) to run/vrel/car.png and start the tool there on the X display

SHELL := /bin/bash
JOBS  ?= $(shell nproc)
FUZZ_SECONDS ?= 20
RUN_FRAMES ?= 2400
RUN_EVERY ?= 80
# the calibration core make run runs: qvsvm_core_Q70 (the second build) or qvsvm_core (the first)
CORE ?= qvsvm_core_Q70

PACKAGES := cmake g++ make ninja-build pkg-config python3 \
  libgtest-dev libgmock-dev libbenchmark-dev \
  duktape-dev nlohmann-json3-dev libstb-dev liblz4-dev libcminpack-dev libnanoflann-dev \
  libssl-dev openssl zlib1g-dev libimgui-dev libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri \
  libx11-dev fonts-roboto-unhinted xvfb xauth xclip clang libclang-rt-14-dev lld coreutils \
  unicode-data libyaml-dev xdotool x11-utils libxdamage-dev pngcheck fonts-nanum fonts-dejavu-core
BENCH_PACKAGES := libopencv-dev rapidjson-dev libsimdjson-dev libyuv-dev libdeflate-dev libisal-dev \
  libeigen3-dev
# Test executables that also run under ThreadSanitizer; their tests carry the ctest label "tsan".
TSAN_TARGETS := qvx-intf-logsink-tests qvx-core-thread-tests qvsvm-core-Q70-thread-tests qvsvm-core-first-thread-tests
# Tests that a sanitizer build cannot hold (an address-space limit below the sanitizers' own
# reservations): they skip there and run in the normal build, in the one executable named here.
PLAIN_TARGET := qvsvm-core-Q70-limit-tests
PLAIN_TESTS := Process.HugePackageUnderAnAddressLimitIsRefused FileBounds.PackToolRefusesAnInputPastTheBound \
  FileBounds.AToolOutOfMemoryAnswersOne Ox4Detection.WithoutItsWorkMemoryAnswersFourEmptyCentres

export EGL_PLATFORM := surfaceless
export LP_NUM_THREADS := 0
# The calibration-core tests hold the core's own framework copy beside the shared libraries the
# scene generator links: same-sized twins are expected there, only a size mismatch is reported.
export ASAN_OPTIONS := detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_odr_violation=1
# use_tls=0: the leak tracer of this toolchain can fault walking dynamic TLS blocks at exit
# (layout-dependent); not scanning TLS only makes the check stricter (see tests/lsan.supp).
export LSAN_OPTIONS := suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0:use_tls=0
export UBSAN_OPTIONS := halt_on_error=1:print_stacktrace=1

# -noreset: by default Xvfb resets whenever its last client disconnects and refuses connections
# while it does, which tests that open and close displays side by side would run into.
XVFB := xvfb-run -a -s "-screen 0 1280x1024x24 -noreset"

# Every stage of the test targets is timed into STAGE_LOG (wall and CPU seconds, exit status);
# make test starts it afresh and prints it as a table at its end, also when a stage failed.
STAGE_LOG := $(CURDIR)/build/test-stages.txt
STAGE = ./scripts/test-stage.sh $(STAGE_LOG)

.PHONY: deps test build run vrel docs-frame test-normal test-asan test-tsan test-fuzz bench clean

deps:
	@./scripts/install-deps.sh $(PACKAGES)

build: deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS)

# The sample is written afresh each time, with the demo animation on; the core's device root
# and working directory lie inside run/, so nothing outside it is touched. llvmpipe keeps its
# own thread count here (the tests pin LP_NUM_THREADS). The frames written end up side by side
# in run/contact-sheet.png.
run: build
	rm -rf run
	./build/tests/support/sample/qvsvm-make-sample run --demo
	mkdir -p run/frames
	cd run && env -u LP_NUM_THREADS QVSVM_DEVICE_ROOT="$(CURDIR)/run/root" QVSVM_APPDATA="$(CURDIR)/run/app" \
	  ../build/platform/host/qvsvm-host --core ../build/qvsvm/$(CORE).so \
	  --frames frames --every $(RUN_EVERY) $(if $(DISPLAY),,--exit-after $(RUN_FRAMES)) -- svm.cfg
	./build/platform/host/qvsvm-contact-sheet run/contact-sheet.png run/frames/frame_*.png

# The tool draws in a window of the user's X display (the tests' headless EGL platform is left
# out); File > Open (Ctrl+O) lists car.png in its folder.
vrel:
	@if [ -z "$$DISPLAY" ]; then echo "make vrel: the tool needs an X display and DISPLAY is not set" >&2; exit 1; fi
	@$(MAKE) --no-print-directory deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS) --target vrel vrel-ui vrel-make-sample
	rm -rf run/vrel
	mkdir -p run/vrel
	./build/tool/vrel/vrel-make-sample run/vrel/car.png
	cd run/vrel && env -u EGL_PLATFORM -u LP_NUM_THREADS ../../build/tool/vrel/vrel

# The README's picture: the run above without a window for 300 frames, then its last frame
# scaled down by a standard-library script, so no imaging package is needed.
docs-frame:
	env -u DISPLAY $(MAKE) run RUN_FRAMES=300 RUN_EVERY=30
	mkdir -p docs
	python3 scripts/png-scale.py "$$(ls run/frames/frame_*.png | tail -n 1)" docs/run-frame.png 480

# Only the executable of the tests the sanitizer build skips, and only those tests: every other
# test runs in the sanitizer build. The names must all be there, or one was renamed.
PLAIN_REGEX := ^($(subst $(eval) ,|,$(strip $(PLAIN_TESTS))))$$
# These tests need no optimiser, only a tree without the sanitizers: assertions on and -O0 with
# no debug information compile in two thirds of the CPU time of -O2 -g (551 s against 847 s for
# the executable that held them before they had one of their own). Its own folder, so that
# make build and make run keep their tree.
test-normal: deps
	$(STAGE) "normal build" cmake -S . -B build-plain -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQVX_BENCH=OFF \
	  -DCMAKE_C_FLAGS_DEBUG="-O0" -DCMAKE_CXX_FLAGS_DEBUG="-O0"
	$(STAGE) "normal build" cmake --build build-plain -j $(JOBS) --target $(PLAIN_TARGET)
	@n=$$(ctest --test-dir build-plain -N -R '$(PLAIN_REGEX)' | sed -n 's/^Total Tests: //p'); \
	  [ "$$n" = "$(words $(PLAIN_TESTS))" ] || { echo "PLAIN_TESTS: $$n of $(words $(PLAIN_TESTS)) found" >&2; exit 1; }
	$(STAGE) "normal tests" $(XVFB) ctest --test-dir build-plain --output-on-failure -j $(JOBS) -R '$(PLAIN_REGEX)'

# One clang tree for the unit tests and the fuzz targets (QVX_FUZZ): ASan, UBSan and the
# fuzzers' coverage instrumentation in every object, so the same objects serve both. Assertions
# on, the sanitizers' advised -O1 for the code under test (unoptimised, the detectors and
# decoders the tests drive take minutes under the sanitizers); test sources stay at -O0.
# Line tables only (-g1): the reports still name the file and line of every frame, inlined ones
# too, and full debug information made the compiles a quarter longer.
SAN_CONFIGURE := env CC=clang CXX=clang++ cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQVX_FUZZ=ON \
  -DQVX_BENCH=OFF -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1"
test-asan: deps
	$(STAGE) "asan build" $(SAN_CONFIGURE)
	$(STAGE) "asan build" cmake --build build-san -j $(JOBS)
	$(STAGE) "asan tests" $(XVFB) ctest --test-dir build-san --output-on-failure -j $(JOBS)

# Line tables only here too: a third less compile time, the same file and line in every report.
# -O1, the level ThreadSanitizer advises: 10 to 40 % less compile time than -O2 on the largest sources.
test-tsan: deps
	$(STAGE) "tsan build" cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVX_TSAN=ON -DQVX_BENCH=OFF \
	  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
	$(STAGE) "tsan build" cmake --build build-tsan -j $(JOBS) --target $(TSAN_TARGETS)
	$(STAGE) "tsan tests" ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L tsan

# The fuzz targets are part of the sanitizer tree: after test-asan their build has nothing to do.
test-fuzz: deps
	$(STAGE) "fuzz build" $(SAN_CONFIGURE)
	$(STAGE) "fuzz build" cmake --build build-san -j $(JOBS) --target fuzz_all
	$(STAGE) "fuzzers" ./scripts/run-fuzzers.sh build-san $(FUZZ_SECONDS)

# The stages run one after another and the first that fails ends the run, non-zero.
test: deps
	@rm -f $(STAGE_LOG)
	@status=0; for t in test-asan test-fuzz test-normal test-tsan; do \
	  $(MAKE) $$t || { status=$$?; break; }; \
	done; ./scripts/test-stage.sh --report $(STAGE_LOG); exit $$status

# The benchmarks pinned to one core (BENCH_CORE), project and peer rows interleaved in one
# process with repetitions, so that both sides meet the same load of a shared machine; the
# ratio table compares CPU-time medians. QVX_CPU_PATH=sse2|avx2 caps the processor paths as
# on a machine without the wider ones; every run names the paths it took.
BENCH_CORE ?= 2
BENCH_RUN := $(if $(QVX_CPU_PATH),QVX_CPU_PATH=$(QVX_CPU_PATH)) taskset -c $(BENCH_CORE)
# The svec growth rows run in a process of their own: svec grows blocks past 1 KB by realloc,
# which extends in place or moves depending on the heap the rows before it left. Beside the
# other rows a ratio moved by up to 0.9 between runs of the same tree (SvecCat/16 1.62 to
# 2.51); alone, by 0.4 at most over four runs (SvecCat/16 1.29 to 1.52).
BENCH_GROWTH := ^BM_Svec(Cat|Append|GetExported)
BENCH_FLAGS := --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true --benchmark_out_format=json
bench: deps
	@./scripts/install-deps.sh $(BENCH_PACKAGES)
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS) --target benchmarks
	$(BENCH_RUN) ./build/bench/qvx-bench $(BENCH_FLAGS) --benchmark_filter='-$(BENCH_GROWTH)' \
	  --benchmark_out=build/bench-results.json
	$(BENCH_RUN) ./build/bench/qvx-bench $(BENCH_FLAGS) --benchmark_filter='$(BENCH_GROWTH)' \
	  --benchmark_out=build/bench-growth.json
	$(BENCH_RUN) ./build/bench/qvsvm-topview-bench $(BENCH_FLAGS) --benchmark_out=build/bench-topview.json
	$(BENCH_RUN) ./build/bench/qvsvm-calibration-bench $(BENCH_FLAGS) --benchmark_out=build/bench-calibration.json
	./scripts/bench-ratios.py build/bench-results.json build/bench-growth.json build/bench-topview.json \
	  build/bench-calibration.json
	$(BENCH_RUN) ./build/bench/qvsvm-program-cache-bench

clean:
	rm -rf build build-plain build-san build-tsan run
