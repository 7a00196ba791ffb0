# The offline worker: connectivity, sign-in grace, the session gate, sending
# the outbox and resolving conflicts. The application side (start-up, the
# conflict question, the gated actions) needs the toolkit.
target_sources(vb_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/sync_http.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connectivity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signin_grace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record_writes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/offline_upload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/conflicts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sync_worker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_gate.cpp)
if(TARGET vb_app)
  target_sources(vb_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/session_gate_app.cpp)
endif()
