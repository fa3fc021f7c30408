# The engine process's sources, shared by the Linux build and the Windows one: the worker side
# (everything that calls PDFium or parses with qpdf), the process's main, and what it shares with the app library.
set(TOVRIN_ENGINE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TOVRIN_ENGINE_WORKER_SOURCES
  ${TOVRIN_ENGINE_DIR}/process/pdf_engine_jobs.cpp
  ${TOVRIN_ENGINE_DIR}/process/pdf_engine_worker.cpp
  ${TOVRIN_ENGINE_DIR}/process/pdf_engine_fonts.cpp
  ${TOVRIN_ENGINE_DIR}/process/font_files.cpp
  ${TOVRIN_ENGINE_DIR}/process/pdf_engine_text.cpp
  ${TOVRIN_ENGINE_DIR}/process/pdf_engine_outline.cpp
  ${TOVRIN_ENGINE_DIR}/process/pdf_engine_find.cpp
  ${TOVRIN_ENGINE_DIR}/process/pdf_engine_pack.cpp
  ${TOVRIN_ENGINE_DIR}/process/pdfium_loader.cpp
  ${TOVRIN_ENGINE_DIR}/process/engine_sandbox.cpp)
set(TOVRIN_ENGINE_MAIN ${TOVRIN_ENGINE_DIR}/process/engine_server.cpp)
set(TOVRIN_ENGINE_SHARED_SOURCES
  ${TOVRIN_ENGINE_DIR}/wire/engine_wire.cpp
  ${TOVRIN_ENGINE_DIR}/wire/engine_channel.cpp
  ${TOVRIN_ENGINE_DIR}/../system/large_buffers.cpp
  ${TOVRIN_ENGINE_DIR}/wire/print_raster.cpp
  ${TOVRIN_ENGINE_DIR}/wire/zlib_stream.cpp
  ${TOVRIN_ENGINE_DIR}/../../state/regular_file.cpp
  ${TOVRIN_ENGINE_DIR}/../../models/page_geometry.cpp)
