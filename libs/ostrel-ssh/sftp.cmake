# The SFTP side of the SSH library: listing entries and order, the SFTP v3 protocol, the client and
# the file operations. It speaks to the connection only through SftpTransport.
add_library(ostrel_sftp STATIC
  ${CMAKE_CURRENT_LIST_DIR}/src/file_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/sftp_protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/sftp_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/download_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/upload_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/sftp_answers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/remote_folders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/replace_plan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/remote_replacement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/target_not_replaced.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/upload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/download.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/target_claim.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/temp_name.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/copy_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/copy_leftovers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/local_replacement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/remote_stat.cpp
)
target_include_directories(ostrel_sftp PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(ostrel_sftp PUBLIC ostrel_common nlohmann_json::nlohmann_json ICU::uc)
# g++ 12 reports Asio's coroutine frame allocator as mismatched (a known false positive).
target_compile_options(ostrel_sftp PRIVATE -Wno-mismatched-new-delete)

ostrel_test(ostrel_sftp_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/file_entry_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/sftp_protocol_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/sftp_client_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/copy_names_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/in_flight_limit_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/download_window_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/upload_window_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/replace_plan_test.cpp
  LIBS ostrel_sftp ostrel_common_testing)

ostrel_test(ostrel_ssh_sftp_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ssh_sftp_test.cpp
  LIBS ostrel_ssh ostrel_sshd_fixture)
target_compile_options(ostrel_ssh_sftp_tests PRIVATE -Wno-mismatched-new-delete)
