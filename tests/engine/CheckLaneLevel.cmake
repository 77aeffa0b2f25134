# Proves that a test build of the engine (voc_engine_x86_64_v<LEVEL>) holds the lane kernels of that
# instruction-set level and none other, so that its executable cannot quietly test the wrong clone:
#
#   cmake -DOBJDUMP=objdump -DLEVEL=1|3|4 -DLEVEL_LIBRARY=<lib.a> -DSHIPPED_LIBRARY=<libvoc_engine.a>
#         [-DSANITIZED=<the build's sanitizers>] -P CheckLaneLevel.cmake
#
# x86-64-v3 and -v4: each kernel's code is instruction for instruction the shipped engine's clone of that
# level (cloned the same way, GCC emits the same code). Baseline: the same instructions as the shipped
# default clone (the register allocation of an uncloned function differs a little). Under the sanitizers
# GCC instruments and inlines a clone differently from the same function built for one level (the voice
# kernel's shipped v3 clone came out three times the size of its one-level build), so there only the
# registers are compared, at every level. For every level the registers must fit it:
# no AVX-512 register below v4, no 256- or 512-bit register in the baseline, and the vector widths the
# level brings do appear.

cmake_policy(SET CMP0057 NEW)

foreach(var OBJDUMP LEVEL LEVEL_LIBRARY SHIPPED_LIBRARY)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "CheckLaneLevel.cmake needs -D${var}=...")
    endif()
endforeach()

# Kernels cloned from one body (target_clones): the shipped baseline clone is "<name>.default".
set(clonedKernels
    _ZN3voc13addNoiseLanesERjfPKfS2_PfS3_i
    _ZN3voc10limitLanesERA2_NS_7DcServoEffPKfS4_S4_ffS4_PfS5_i
    _ZN3voc15highPassCascadeERA2_NS_6BiquadEPKfPfi
    _ZN3voc14differencePairEPKfiiRfS2_)
# Kernels with one body per level (function versions): the shipped baseline version keeps the plain name.
set(versionedKernels
    _ZN3voc12_GLOBAL__N_110bandKernelERNS_9BandLanesERKNS_12BandControlsEPKfS7_S7_PfS8_i
    _ZN3voc12_GLOBAL__N_111voiceKernelERNS_10VoiceLanesERKNS_12CarrierShapeEPfS6_i)
set(kernels ${clonedKernels} ${versionedKernels})

if(LEVEL STREQUAL "1")
    set(levelSuffix "")
    set(shippedSuffix ".default")
elseif(LEVEL STREQUAL "3")
    set(levelSuffix ".arch_x86_64_v3")
    set(shippedSuffix ".arch_x86_64_v3")
elseif(LEVEL STREQUAL "4")
    set(levelSuffix ".arch_x86_64_v4")
    set(shippedSuffix ".arch_x86_64_v4")
else()
    message(FATAL_ERROR "LEVEL is 1, 3 or 4, not '${LEVEL}'")
endif()

# The instructions of one function, one per line, without addresses, jump targets or comments.
function(disassemble library symbol result)
    execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "--disassemble=${symbol}" "${library}"
                    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} failed on ${library}: ${err}")
    endif()
    # Instruction lines are "  address:<tab>instruction"; every other line (archive member, section,
    # symbol headers) goes.
    string(REGEX REPLACE "\n +[0-9a-f]+:\t" "\n@" code "\n${out}")
    string(REGEX REPLACE "\n[^@\n][^\n]*" "" code "${code}")
    string(REGEX REPLACE "\n\n+" "\n" code "${code}")
    string(REGEX REPLACE " *#[^\n]*" "" code "${code}")
    string(REGEX REPLACE "[0-9a-f]+ <[^>\n]*>" "<target>" code "${code}")
    string(REGEX REPLACE "  +" " " code "${code}")
    string(REPLACE "\n@" "\n" code "${code}")
    string(STRIP "${code}" code)
    if(code STREQUAL "")
        message(FATAL_ERROR "no code for ${symbol} in ${library}")
    endif()
    set(${result} "${code}\n" PARENT_SCOPE)
endfunction()

# The sorted mnemonics of a disassembly.
function(mnemonics code result)
    string(REGEX MATCHALL "[^\n]+" lines "${code}")
    set(names "")
    foreach(line IN LISTS lines)
        string(REGEX MATCH "^[a-z0-9.]+" name "${line}")
        list(APPEND names "${name}")
    endforeach()
    list(SORT names)
    set(${result} "${names}" PARENT_SCOPE)
endfunction()

set(failures "")
set(ymmKernels 0)
set(avx512Kernels 0)
foreach(kernel IN LISTS kernels)
    set(suffix "${shippedSuffix}")
    if(LEVEL STREQUAL "1" AND kernel IN_LIST versionedKernels)
        set(suffix "")
    endif()
    disassemble("${LEVEL_LIBRARY}" "${kernel}${levelSuffix}" levelCode)
    disassemble("${SHIPPED_LIBRARY}" "${kernel}${suffix}" shippedCode)
    string(LENGTH "${levelCode}" size)

    if(SANITIZED)
        # Instrumented differently from the clone: the registers below are the check.
    elseif(LEVEL STREQUAL "1")
        mnemonics("${levelCode}" levelNames)
        mnemonics("${shippedCode}" shippedNames)
        if(NOT levelNames STREQUAL shippedNames)
            list(APPEND failures "${kernel}: not the instructions of the shipped default clone")
        endif()
    elseif(NOT levelCode STREQUAL shippedCode)
        list(APPEND failures "${kernel}: differs from the shipped clone ${shippedSuffix}")
    endif()

    string(FIND "${levelCode}" "%ymm" ymm)
    string(FIND "${levelCode}" "%zmm" zmm)
    # AVX-512 only: mask registers and the upper sixteen vector registers.
    string(REGEX MATCH "%k[0-7]|%[xyz]mm(1[6-9]|2[0-9]|3[01])" evex "${levelCode}")
    if(NOT ymm EQUAL -1)
        math(EXPR ymmKernels "${ymmKernels} + 1")
    endif()
    if(NOT zmm EQUAL -1 OR evex)
        math(EXPR avx512Kernels "${avx512Kernels} + 1")
    endif()
    if(LEVEL STREQUAL "1" AND (NOT ymm EQUAL -1 OR NOT zmm EQUAL -1))
        list(APPEND failures "${kernel}: a 256- or 512-bit register in the baseline build")
    endif()
    if(NOT LEVEL STREQUAL "4" AND (NOT zmm EQUAL -1 OR evex))
        list(APPEND failures "${kernel}: an AVX-512 register below x86-64-v4")
    endif()
    message(STATUS "${kernel}${levelSuffix}: ${size} bytes of disassembly checked")
endforeach()

if(NOT LEVEL STREQUAL "1" AND ymmKernels EQUAL 0)
    list(APPEND failures "no kernel uses a 256-bit register: not an AVX2 or AVX-512 build")
endif()
if(LEVEL STREQUAL "4" AND avx512Kernels EQUAL 0)
    list(APPEND failures "no kernel uses an AVX-512 register: not an x86-64-v4 build")
endif()

if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "lane kernels of ${LEVEL_LIBRARY} are not x86-64 level ${LEVEL}:\n  ${text}")
endif()
message(STATUS "lane kernels of ${LEVEL_LIBRARY}: x86-64 level ${LEVEL}")
