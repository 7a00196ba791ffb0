# The desktop bridge, built into the program as text.
if(TARGET vb_app)
  vb_embed_text(TARGET vb_app FILE ${PROJECT_SOURCE_DIR}/inject/desktop_bridge.js FUNCTION desktop_bridge_js)
endif()
