# make run   - install what is missing, build, start Tamblet
# make test  - install what is missing, build, run every test (CI runs this)
# make bench - build and run the benchmarks (and the detector, busy machine and pipeline again
#              on the fp32 path), then set the pipeline beside the reference runner, then the
#              demo photos and start-up with oneDNN held to AVX2_VNNI and to AVX2
# make fuzz  - build the libFuzzer targets (FUZZ_SECONDS=N runs each for N seconds)
# make soak  - a long session of the window's actions: memory must stay flat, nothing leaks
# make install [PREFIX=/usr/local] [DESTDIR=] - install Tamblet, tamblet-cli, libraries, models
# make package - build/tamblet_<version>_amd64.deb
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 0
PREFIX     ?= /usr/local

.PHONY: all setup build run test test-asan bench fuzz soak install package clean

all: build

setup:
	@scripts/setup-deps.sh
	@scripts/fetch-models.sh $(BUILD)/lib

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/Tamblet

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 1800
	@$(MAKE) --no-print-directory test-asan

# Every suite the sanitizer build has (readers, records, pipeline, the five face libraries), under
# ASan and UBSan (optimised, so that the real networks stay quick). oneDNN is held below AMX
# there: making its AMX int8 convolutions reads past a block now and then (harmless in glibc's
# heap, a SEGV at the edge of ASan's: 3 of 27 suite runs, 0 of 15 without AMX). The normal
# suite runs every instruction set the processor has.
test-asan: setup
	@scripts/fetch-models.sh $(ASAN_BUILD)/lib
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMBLET_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 ONEDNN_MAX_CPU_ISA=AVX512_CORE_VNNI \
	  ctest --output-on-failure -j $(JOBS) --timeout 1800

bench: build
	@for b in $(BUILD)/bin/bench_*; do echo "== $$b"; $$b --benchmark_repetitions=5 --benchmark_report_aggregates_only=true || exit 1; done
	@echo "== the detector and the busy machine on the fp32 path (TAMBLET_PRECISION=fp32), for comparison"
	@TAMBLET_PRECISION=fp32 $(BUILD)/bin/bench_detect --benchmark_filter='BM_FaceDetector/threads:2' --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	@TAMBLET_PRECISION=fp32 $(BUILD)/bin/bench_busy
	@echo "== reference runner"; bench/peer_compare.sh $(BUILD)
	@echo "== tamblet-cli over 2,000 pictures"; bench/cli_batch_memory.sh $(BUILD)
	@echo "== tamblet-cli start to exit on one photo"; bench/cli_startup.sh $(BUILD)
	@for isa in AVX2_VNNI AVX2; do \
	  echo "== demo photos, nothing upright and start-up with oneDNN held to $$isa (ONEDNN_MAX_CPU_ISA)"; \
	  ONEDNN_MAX_CPU_ISA=$$isa $(BUILD)/bin/bench_pipeline --benchmark_filter='BM_DRAGfromBmp/|BM_DRAGfromBmpNothingUpright' \
	    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true || exit 1; \
	  ONEDNN_MAX_CPU_ISA=$$isa bench/cli_startup.sh $(BUILD); \
	done

fuzz: setup
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTAMBLET_FUZZ=ON -DTAMBLET_SANITIZE=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all
	@if [ "$(FUZZ_SECONDS)" != "0" ]; then for f in $(FUZZ_BUILD)/bin/fuzz_*; do \
	  n=$$(basename $$f); mkdir -p $(FUZZ_BUILD)/corpus/$$n; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
	    $(FUZZ_BUILD)/corpus/$$n $(FUZZ_BUILD)/seeds/$$n || exit 1; done; fi

# 500 loads and 50 enrol/identify rounds in one window (a few minutes; not part of make test).
soak: build
	QT_QPA_PLATFORM=offscreen $(BUILD)/bin/soak_window

# Everything under $(DESTDIR)$(PREFIX); the installed programs find their libraries and models
# relative to themselves.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
