# The two commands of the README: `make run` and `make test`. Both install what is missing first.
SHELL := /bin/bash
.DEFAULT_GOAL := run
JOBS ?= $(shell nproc)

FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= read_package open_package read_report open_report tile_images profile_report

.PHONY: run test deps build build-sanitize build-thread build-release package bench fuzz fuzz-merge \
  format clean

deps:
	@scripts/install-deps

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS)

build-sanitize: deps
	@cmake --preset sanitize >/dev/null
	@cmake --build --preset sanitize -j $(JOBS)

# Only the concurrency tests are built and run under ThreadSanitizer.
build-thread: deps
	@cmake --preset thread >/dev/null
	@cmake --build --preset thread -j $(JOBS)

# The configuration that is installed and packaged, at -O3, with its tests: `make test` runs them
# here rather than in the default build, so that what is shipped is what the tests ran, warnings
# that only appear at -O3 stop CI too, and CI compiles the optimised tests once, not twice.
build-release: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

# The Debian package, build/release/zor_VERSION_ARCH.deb.
package: build-release
	@cpack --preset release

# `make run` builds what it shows (zorpkg, the self-checks and the Python module) in the release
# configuration, the one that `make test` builds, tests and packages: a newcomer who runs both
# compiles the main configuration once. After the self-checks it shows zorpkg on the embedded
# sample, in build/release/demo.
RUN_TARGETS := zorpkg zor-package-selfcheck zor-python
DEMO := build/release/demo
DEMO_STEPS := \
  "zorpkg sample --profiled -o sample.zpkg" \
  "zorpkg info sample.zpkg" \
  "zorpkg validate sample.zpkg" \
  "zorpkg image sample.zpkg --tile 0 -o tile0.bin" \
  "zorpkg profile sample.zpkg sample.zpkg.run --clock 1500000000 -o run.zprof" \
  "zorpkg report run.zprof --top 5" \
  "zorpkg sample --bulk-synchronous -o bsp.zprof" \
  "zorpkg report bsp.zprof --top 3" \
  "zorpkg trace run.zprof -o run.trace.json" \
  "zorpkg trace run.zprof -o run.pftrace"

run: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target $(RUN_TARGETS)
	@build/release/selfcheck/zor-package-selfcheck
	@rm -rf $(DEMO) && mkdir -p $(DEMO)
	@cd $(DEMO) && export PATH="$(CURDIR)/build/release/tools/zorpkg:$$PATH" && \
	  for step in $(DEMO_STEPS); do echo; echo "\$$ $$step"; $$step || exit 1; done
	@echo; echo "Open $(DEMO)/run.pftrace in Perfetto, or $(DEMO)/run.trace.json in speedscope."

# Every test of the release build, then under the sanitizers; after them the installed libraries,
# the shared ones and the Debian package are each used by the program in examples/consumer
# (scripts/test-install). The default build is the developers' (`make build`, `make bench`).
test: build-sanitize build-thread package
	@ctest --preset release -j $(JOBS)
	@ctest --preset sanitize -j $(JOBS)
	@ctest --preset thread
	@JOBS=$(JOBS) scripts/test-install

# The benchmark suite at every scale (three repetitions each, medians), one measured run of each
# operation in a fresh process at the two larger scales (time, peak memory, page faults), zorpkg
# timed on the full-scale files (warm, and cold on the package in both layouts), and the table of
# all of it for the full scale; then the index of many runs (bench/runs_bench.py).
BENCH_OUT := build/default/bench
bench: build
	@$(BENCH_OUT)/zor-bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
	  --benchmark_out=$(BENCH_OUT)/results.json --benchmark_out_format=json
	@$(BENCH_OUT)/zor-bench-memory 2 > $(BENCH_OUT)/memory.json
	@$(BENCH_OUT)/zor-bench-memory 1 > $(BENCH_OUT)/memory-1.json
	@$(BENCH_OUT)/zor-bench-files $(BENCH_OUT)/files
	@$(BENCH_OUT)/zor-bench-run-reports $(BENCH_OUT)/files
	@scripts/bench-tool build/default/tools/zorpkg/zorpkg $(BENCH_OUT)/files --bench-bin $(BENCH_OUT) \
	  > $(BENCH_OUT)/tool.json
	@scripts/bench-table $(BENCH_OUT)/results.json $(BENCH_OUT)/memory.json \
	  $(BENCH_OUT)/memory-1.json $(BENCH_OUT)/tool.json
	@PYTHONPATH=build/default/python /usr/bin/python3 bench/runs_bench.py \
	  --zorpkg build/default/tools/zorpkg/zorpkg --out $(BENCH_OUT)/runs > $(BENCH_OUT)/runs.json

# Coverage-guided fuzzing with ASan and UBSan: `make fuzz FUZZ_SECONDS=1800`.
fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@JOBS=$(JOBS) scripts/fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

fuzz-merge:
	@scripts/fuzz-merge $(FUZZ_TARGETS)

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	@rm -rf build
