# The protection scripts of browser tabs, built in as text.
if(TARGET vb_app)
  target_sources(vb_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/protection_scripts.cpp)
  vb_embed_text(TARGET vb_app FILE ${PROJECT_SOURCE_DIR}/inject/fingerprint_noise.js FUNCTION fingerprint_noise_js)
  vb_embed_text(TARGET vb_app FILE ${PROJECT_SOURCE_DIR}/inject/request_counter.js FUNCTION request_counter_js)
  vb_embed_text(TARGET vb_app FILE ${PROJECT_SOURCE_DIR}/inject/drm_probe.js FUNCTION drm_probe_js)
endif()
