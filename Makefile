# Velkaro loader: the one build of the project. `make help` lists what it does.
# The MIPS target objects are built here with the cross toolchain; the host
# tools, the bench and the tests with CMake, configured by this file (the
# CMake tree takes the target flags and paths from here).

SHELL      := /bin/bash
.SHELLFLAGS := -o pipefail -ec
BUILD      := build
TARGET_DIR := $(BUILD)/target
HOST_DIR   := $(BUILD)/host
BIN        := $(BUILD)/bin
OUT        ?= $(BUILD)/image
# RAM_SIZE, LC, LP, PB, DICT: unset, they take the defaults of the image
# build (boot/memory_map.h's RAM_SIZE_DEFAULT and lzma_pack's LZMA settings).
JOBS       ?= $(shell nproc)
V          ?= 0

CROSS      ?= mips-linux-gnu-
TCC        := $(CROSS)gcc
TCXX       := $(CROSS)g++
LZMA_SDK   ?= /usr/include/lzma

# Short lines (`CC boot/loader_run.cpp`) unless V=1 asks for the full ones.
ifeq ($(V),1)
  Q :=
  say :=
else
  Q := @
  say = @printf '  %-7s %s\n' '$(1)' '$(2)';
endif

# The one list of MIPS code-generation flags, for everything that compiles
# MIPS code: the loader, the sample kernel and the test programs (CMake gets
# it from here). MIPS32r2 big-endian, no PIC, no small-data section, no FPU
# (CU1 stays off).
TARGET_ARCH_FLAGS := -march=mips32r2 -EB -mno-abicalls -fno-pic -G0 -msoft-float
# Freestanding: no libc, no trap instructions after divisions, no stack
# protector, no unwind tables, and no loops turned into memset/memcpy calls.
TARGET_FLAGS = $(TARGET_ARCH_FLAGS) -ffreestanding -nostdlib -mno-check-zero-division \
               -fno-stack-protector -fno-asynchronous-unwind-tables \
               -fno-tree-loop-distribute-patterns -ffunction-sections -fdata-sections \
               -Wall -Wextra -I$(CURDIR) \
               -nostdinc -isystem $(shell $(CROSS)gcc -print-file-name=include 2>/dev/null) \
               -isystem $(CURDIR)/boot/include
TARGET_CXXFLAGS = $(TARGET_FLAGS) -Os -std=c++17 -fno-exceptions -fno-rtti -fno-threadsafe-statics
LZMA_CFLAGS ?= -Os
TARGET_CFLAGS = $(TARGET_FLAGS) $(LZMA_CFLAGS) -D_LZMA_PROB32 -I$(LZMA_SDK)

BOOT_SRCS    := $(wildcard boot/*.S console/*.S boot/*.cpp console/*.cpp)
BOOT_SRCS    := $(filter-out %.lds.S,$(BOOT_SRCS))
TARGET_OBJS  := $(patsubst %,$(TARGET_DIR)/%.o,$(BOOT_SRCS)) $(TARGET_DIR)/sdk/LzmaDec.o
LINKER_SCRIPT := $(TARGET_DIR)/loader.ld

# Where the sample kernel is linked to run: the firmware's load address.
KERNEL_LOAD_ADDR := $(shell sed -n 's/^.define KERNEL_LOAD_ADDR *MEMORY_MAP_U32(\(0x[0-9A-Fa-f]*\)).*/\1/p' boot/memory_map.h)

# The three host programs that `make image` and `make run` need.
IMAGE_TOOLS := lzma_pack mkbootelf bootsim

.PHONY: all help setup host tools target image run test clean sample fuzz bench
all: host target

help:
	@echo 'Targets:'
	@echo '  make run      build the boot image around the sample kernel and boot it on the bench'
	@echo '  make test     build everything and run every test (log in $(BUILD)/test.log)'
	@echo '  make image    boot image for a raw kernel: KERNEL=file (required), OUT=dir'
	@echo '  make target   the MIPS loader objects ($(TARGET_DIR)/loader.a) and linker script'
	@echo '  make host     the host tools, the bench and the test programs ($(BIN))'
	@echo '  make fuzz     bad-input campaign on the bench, then host fuzzing of the decoder'
	@echo '  make bench    the boot'"'"'s performance figures; rewrites docs/performance.md'
	@echo '  make setup    install the Debian packages the build needs'
	@echo '  make clean    remove $(BUILD) and samples/build'
	@echo 'Settings (make VAR=value; numbers decimal or 0x hexadecimal):'
	@echo '  KERNEL=file        the raw kernel image for make image (starts at its first byte)'
	@echo '  OUT=dir            where make image writes its files (default $(OUT))'
	@echo '  RAM_SIZE=bytes     the board'"'"'s RAM (default 32 MiB: RAM_SIZE_DEFAULT in boot/memory_map.h)'
	@echo '  LC= LP= PB=        LZMA literal context, literal position and position bits'
	@echo '  DICT=bytes         LZMA dictionary size (defaults of these four: lzma_pack --help)'
	@echo '  N=runs SECONDS=s   make fuzz: campaign boots and fuzzing time (default 2000, 60)'
	@echo '  JOBS=n             parallel jobs (default $(JOBS))'
	@echo '  V=1                print full compile lines'
	@echo '  CROSS=prefix       cross toolchain prefix (default $(CROSS))'

setup:
	@bash scripts/setup.sh

# The set-up runs on every make invocation that needs a compiler; it is quick
# when nothing is missing.
setup-stamp:
	@bash scripts/setup.sh
.PHONY: setup-stamp

# Objects rebuild when their flags change, not only their sources: the flag
# lines are kept in a file that changes only when they do.
FLAGS_FILE := $(TARGET_DIR)/flags
FLAGS_NOW  := $(TARGET_CXXFLAGS) | $(TARGET_CFLAGS)
$(FLAGS_FILE): FORCE
	@mkdir -p $(dir $@)
	@echo '$(FLAGS_NOW)' | cmp -s - $@ || echo '$(FLAGS_NOW)' > $@
FORCE:
.PHONY: FORCE

# Every object depends on what it includes (-MMD writes the list beside it).
DEPFLAGS = -MMD -MP -MF $@.d

$(TARGET_DIR)/%.S.o: %.S $(FLAGS_FILE) | setup-stamp
	@mkdir -p $(dir $@)
	$(call say,AS,$<)
	$(Q)$(TCC) $(TARGET_FLAGS) $(DEPFLAGS) -D__ASSEMBLER__ -c $< -o $@

$(TARGET_DIR)/%.cpp.o: %.cpp $(FLAGS_FILE) | setup-stamp
	@mkdir -p $(dir $@)
	$(call say,CXX,$<)
	$(Q)$(TCXX) $(TARGET_CXXFLAGS) $(DEPFLAGS) -I$(LZMA_SDK) -D_LZMA_PROB32 -c $< -o $@

$(TARGET_DIR)/sdk/LzmaDec.o: $(LZMA_SDK)/LzmaDec.c $(FLAGS_FILE) | setup-stamp
	@mkdir -p $(dir $@)
	$(call say,CC,$<)
	$(Q)$(TCC) $(TARGET_CFLAGS) $(DEPFLAGS) -c $< -o $@

# The linker script, with the memory map's values filled in.
$(LINKER_SCRIPT): boot/loader.lds.S $(FLAGS_FILE) | setup-stamp
	@mkdir -p $(dir $@)
	$(call say,CPP,$<)
	$(Q)$(TCC) -E -P -undef -x assembler-with-cpp -DLINKER_SCRIPT -I$(CURDIR) $(DEPFLAGS) -MT $@ $< -o $@

$(TARGET_DIR)/loader.a: $(TARGET_OBJS)
	$(call say,AR,$@)
	$(Q)rm -f $@ && $(CROSS)ar rcs $@ $^

-include $(TARGET_OBJS:=.d) $(LINKER_SCRIPT).d

target: $(TARGET_DIR)/loader.a $(LINKER_SCRIPT)

# The host tree, configured with the target flags and paths from here.
CMAKE_CONFIG = cmake -S . -B $(HOST_DIR) -DVELKARO_BIN_DIR=$(abspath $(BIN)) \
    -DVELKARO_BUILD_DIR=$(abspath $(BUILD)) -DVELKARO_CROSS=$(CROSS) \
    -DVELKARO_TARGET_FLAGS="$(TARGET_FLAGS)" -DVELKARO_TARGET_CXXFLAGS="$(TARGET_CXXFLAGS)" \
    -DVELKARO_TARGET_ARCH_FLAGS="$(TARGET_ARCH_FLAGS)"
define host_build  # $(1): CMake targets (empty: all), $(2): what to call it
	$(call say,CMAKE,$(2))
	$(Q)$(CMAKE_CONFIG) >$(BUILD)/host-config.log 2>&1 || { cat $(BUILD)/host-config.log; exit 1; }
	$(Q)cmake --build $(HOST_DIR) -j$(JOBS) $(if $(1),--target $(1)) >$(BUILD)/host-build.log 2>&1 \
	    || { cat $(BUILD)/host-build.log; exit 1; }
endef

host: setup-stamp target
	@mkdir -p $(BUILD)
	$(call host_build,,all host programs)

# Just what building and booting an image needs.
tools: setup-stamp
	@mkdir -p $(BUILD)
	$(call host_build,$(IMAGE_TOOLS),$(IMAGE_TOOLS))

# Settings go to the image tool as the user typed them: single-quoted, with
# any single quote inside escaped, so that quotes, `$` or a leading `-` in a
# path reach it as a path.
shell_quote = '$(subst ','\'',$(1))'
image_arg = $(if $(filter undefined,$(origin $(2))),,$(1) $(call shell_quote,$(value $(2))))
IMAGE_ARGS = --kernel $(call shell_quote,$(value KERNEL)) --out $(call shell_quote,$(value OUT)) \
    $(call image_arg,--ram-size,RAM_SIZE) $(call image_arg,--lc,LC) $(call image_arg,--lp,LP) \
    $(call image_arg,--pb,PB) $(call image_arg,--dict,DICT)

# The settings and the kernel are checked before anything is built.
image:
	$(if $(value KERNEL),,@echo "make image: give the kernel with KERNEL=<raw kernel image>" >&2; exit 1)
	@bash tools/mkimage.sh --check-settings $(IMAGE_ARGS)
	@$(MAKE) --no-print-directory tools target
	@bash tools/mkimage.sh $(IMAGE_ARGS)

sample: setup-stamp
	@$(MAKE) --no-print-directory -C samples V=$(V) CROSS=$(CROSS) TARGET_ARCH_FLAGS="$(TARGET_ARCH_FLAGS)" \
	    KERNEL_LOAD_ADDR=$(KERNEL_LOAD_ADDR)

RUN_ARGS := 0x00000001,0x81f00000,0x00000000,0xdeadbeef
run: tools target sample
	@bash tools/mkimage.sh --kernel samples/build/kernel.bin --out $(BUILD)/image $(call image_arg,--ram-size,RAM_SIZE)
	@$(BIN)/bootsim $(BUILD)/image/loader.elf --run-kernel --args $(RUN_ARGS)

test: target sample host
	@bash scripts/run-tests.sh $(HOST_DIR) $(BUILD)/test.log $(JOBS)

N       ?= 2000
SECONDS ?= 60
fuzz: target sample host
	@$(BIN)/campaign --runs $(N) --jobs $(JOBS)
	@bash tests/fuzz/fuzz.sh --seconds $(SECONDS) --jobs $(JOBS)

bench: target sample host
	@LZMA_CFLAGS_DEFAULT="$(LZMA_CFLAGS)" bash tests/perf/bench.sh

clean:
	rm -rf $(BUILD) samples/build
