cmake_minimum_required(VERSION 3.25)

# The Authenticode signature that scripts/build-windows puts on a program,
# checked against the code-signing authority that signed it:
#   - osslsigncode verifies it against that authority;
#   - a copy with one byte of its code changed fails that check;
#   - under Wine, WinVerifyTrust with the Authenticode policy of the
#     signer's chain (twwinhelper verify-signature) refuses it as signed
#     under an untrusted root (CERT_E_UNTRUSTEDROOT) while the authority is
#     not in the ROOT store, trusts it once it is there, and refuses the
#     changed copy all the same. Wine's WinVerifyTrust alone answers 0
#     before the authority is trusted; the chain's policy does not.
#
#   cmake -DEXE=<program.exe> -DAUTHORITY=<authority.pem> -DOSSLSIGNCODE=<osslsigncode>
#         -DHELPER=<twwinhelper.exe> -DEMULATOR=<wine-run> -DWORK=<folder> -P WindowsSignatureCheck.cmake

set(problems "")

function(osslsigncode_verify file result_variable)
  execute_process(COMMAND ${OSSLSIGNCODE} verify -CAfile ${AUTHORITY} -in ${file}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
  set(${result_variable} ${result} PARENT_SCOPE)
  set(verify_output "${out}${err}" PARENT_SCOPE)
endfunction()

function(win_verify_trust file result_variable)
  execute_process(COMMAND ${EMULATOR} ${HELPER} verify-signature Z:${file}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
  string(STRIP "${out}" out)
  set(${result_variable} ${result} PARENT_SCOPE)
  set(trust_answer "${out}" PARENT_SCOPE)
endfunction()

function(helper command)
  execute_process(COMMAND ${EMULATOR} ${HELPER} ${command} Z:${AUTHORITY} OUTPUT_VARIABLE out RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "twwinhelper ${command} failed: ${out}")
  endif()
endfunction()

osslsigncode_verify(${EXE} result)
if(NOT result EQUAL 0)
  list(APPEND problems "osslsigncode does not verify it against ${AUTHORITY}:\n${verify_output}")
endif()

# One byte of the code changed, a quarter into the file: past the headers,
# well before the signature at its end.
get_filename_component(name ${EXE} NAME)
file(MAKE_DIRECTORY ${WORK})
set(changed ${WORK}/changed-${name})
file(SIZE ${EXE} size)
math(EXPR at "${size} / 4")
execute_process(
  COMMAND sh -c "cp \"$0\" \"$1\" && b=$(od -An -tu1 -j \"$2\" -N1 \"$1\" | tr -d ' ') && printf \"\\\\$(printf %03o $((b ^ 1)))\" | dd of=\"$1\" bs=1 seek=\"$2\" conv=notrunc 2>/dev/null"
          ${EXE} ${changed} ${at}
  RESULT_VARIABLE result)
execute_process(COMMAND cmp -s ${EXE} ${changed} RESULT_VARIABLE same)
if(NOT result EQUAL 0 OR same EQUAL 0)
  message(FATAL_ERROR "cannot change byte ${at} of a copy of ${EXE}")
endif()
osslsigncode_verify(${changed} result)
if(result EQUAL 0)
  list(APPEND problems "osslsigncode verifies a copy with byte ${at} changed")
endif()

win_verify_trust(${EXE} result)
set(untrusted_answer "${trust_answer}")
if(result EQUAL 0 OR NOT trust_answer MATCHES "chain 0x800b0109$")
  list(APPEND problems "WinVerifyTrust does not refuse it as under an untrusted root before its authority is in the ROOT store (${trust_answer})")
endif()
helper(trust)
win_verify_trust(${EXE} result)
set(trusted_answer "${trust_answer}")
if(NOT result EQUAL 0)
  list(APPEND problems "WinVerifyTrust refuses it with its authority in the ROOT store (${trust_answer})")
endif()
win_verify_trust(${changed} result)
set(changed_answer "${trust_answer}")
if(result EQUAL 0)
  list(APPEND problems "WinVerifyTrust trusts a copy with byte ${at} changed (${trust_answer})")
endif()
helper(distrust)

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${EXE}:\n  ${text}")
endif()
message(STATUS "${EXE}: signed; byte ${at} changed fails; WinVerifyTrust ${untrusted_answer} untrusted, "
               "${trusted_answer} trusted, ${changed_answer} changed")
