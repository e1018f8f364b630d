# Velkaro loader: top-level build.
#   make run               boot image around the sample kernel, booted on the bench
#   make test              build everything and run every test
#   make image KERNEL=f    boot image for a raw kernel image (OUT=dir, RAM_SIZE=bytes)
#   make fuzz              bad-input campaign on the bench (N=runs) and host fuzzing (SECONDS=)
#   make bench             the boot's performance figures (docs/performance.md)
# The MIPS target objects are built here with the cross toolchain; the host
# tools, the bench and the tests with CMake.

SHELL      := /bin/bash
BUILD      := build
TARGET_DIR := $(BUILD)/target
HOST_DIR   := $(BUILD)/host
BIN        := $(BUILD)/bin
OUT        ?= $(BUILD)/image
RAM_SIZE   ?= 33554432
LC         ?= 1
LP         ?= 2
PB         ?= 2
DICT       ?= 8388608
JOBS       ?= $(shell nproc)

CROSS      ?= mips-linux-gnu-
TCC        := $(CROSS)gcc
TCXX       := $(CROSS)g++
LZMA_SDK   ?= /usr/include/lzma

# Freestanding MIPS32r2 big-endian: no libc, no PIC, no small-data section,
# no FPU (CU1 stays off) and no trap instructions after divisions.
TARGET_FLAGS = -march=mips32r2 -EB -ffreestanding -nostdlib -mno-abicalls -fno-pic -G0 \
                -msoft-float -mno-check-zero-division -fno-stack-protector \
                -fno-asynchronous-unwind-tables -fno-tree-loop-distribute-patterns \
                -ffunction-sections -fdata-sections \
                -Wall -Wextra -I. \
                -nostdinc -isystem $(shell $(CROSS)gcc -print-file-name=include) -isystem boot/include
TARGET_CXXFLAGS = $(TARGET_FLAGS) -Os -std=c++17 -fno-exceptions -fno-rtti -fno-threadsafe-statics
LZMA_CFLAGS ?= -Os
TARGET_CFLAGS = $(TARGET_FLAGS) $(LZMA_CFLAGS) -D_LZMA_PROB32 -I$(LZMA_SDK)

BOOT_SRCS    := $(wildcard boot/*.S boot/*.cpp console/*.cpp)
TARGET_OBJS  := $(patsubst %,$(TARGET_DIR)/%.o,$(BOOT_SRCS)) $(TARGET_DIR)/sdk/LzmaDec.o

.PHONY: all setup host target image run test clean sample fuzz bench
all: host target

setup:
	@bash scripts/setup.sh

$(TARGET_DIR)/%.S.o: %.S Makefile | setup-stamp
	@mkdir -p $(dir $@)
	$(TCC) $(TARGET_FLAGS) -D__ASSEMBLER__ -c $< -o $@

$(TARGET_DIR)/%.cpp.o: %.cpp $(wildcard boot/*.h console/*.h) Makefile | setup-stamp
	@mkdir -p $(dir $@)
	$(TCXX) $(TARGET_CXXFLAGS) -I$(LZMA_SDK) -D_LZMA_PROB32 -c $< -o $@

$(TARGET_DIR)/sdk/LzmaDec.o: Makefile | setup-stamp
	@mkdir -p $(dir $@)
	$(TCC) $(TARGET_CFLAGS) -c $(LZMA_SDK)/LzmaDec.c -o $@

$(TARGET_DIR)/loader.a: $(TARGET_OBJS)
	rm -f $@ && $(CROSS)ar rcs $@ $^

target: $(TARGET_DIR)/loader.a

# The set-up runs on every make invocation that needs a compiler; it is quick
# when nothing is missing.
setup-stamp:
	@bash scripts/setup.sh
.PHONY: setup-stamp

host: setup-stamp target
	@cmake -S . -B $(HOST_DIR) -DVELKARO_BIN_DIR=$(abspath $(BIN)) >/dev/null
	@cmake --build $(HOST_DIR) -j$(JOBS) > $(BUILD)/host-build.log 2>&1 || { cat $(BUILD)/host-build.log; exit 1; }

image: host target
	@test -n "$(KERNEL)" || { echo "make image: give the kernel with KERNEL=<raw kernel image>" >&2; exit 1; }
	@bash tools/mkimage.sh --kernel "$(KERNEL)" --out "$(OUT)" --ram-size $(RAM_SIZE) \
	    --lc $(LC) --lp $(LP) --pb $(PB) --dict $(DICT)

sample: setup-stamp
	@$(MAKE) --no-print-directory -C samples

run: host target sample
	@bash tools/mkimage.sh --kernel samples/build/kernel.bin --out $(BUILD)/image --ram-size $(RAM_SIZE)
	@$(BIN)/bootsim $(BUILD)/image/loader.elf --run-kernel --args 0x00000001,0x81f00000,0x00000000,0xdeadbeef

test: target sample host
	@cd $(HOST_DIR) && ctest --output-on-failure -j$(JOBS)

N       ?= 2000
SECONDS ?= 60
fuzz: target sample host
	@$(BIN)/campaign --runs $(N) --jobs $(JOBS)
	@bash tests/fuzz/fuzz.sh --seconds $(SECONDS) --jobs $(JOBS)

bench: target sample host
	@bash tests/perf/bench.sh

clean:
	rm -rf $(BUILD) samples/build
