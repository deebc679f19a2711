# Signal processor, engines, player, recorder, hotkeys: real threads against the logging fake, plain and under
# ThreadSanitizer. The optimizer's arithmetic runs under AddressSanitizer with UndefinedBehaviorSanitizer.
bwc_gtest(engine_signal_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/signal_processor_test.cpp
  DEPS bwc_engine bwc_fake_os
  VARIANTS tsan
  LABELS engine
  TIMEOUT 120)
bwc_gtest(engine_engines_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/engines_test.cpp
  DEPS bwc_engine bwc_fake_os
  VARIANTS tsan
  LABELS engine
  TIMEOUT 180)
bwc_gtest(engine_player_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/player_test.cpp
  DEPS bwc_engine bwc_fake_os
  VARIANTS tsan
  LABELS engine
  TIMEOUT 180)
bwc_gtest(engine_recorder_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/recorder_test.cpp
  DEPS bwc_engine bwc_fake_os
  VARIANTS tsan asan
  LABELS engine
  TIMEOUT 120)
bwc_gtest(engine_hotkeys_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hotkeys_test.cpp
  DEPS bwc_engine bwc_fake_os
  VARIANTS tsan
  LABELS engine
  TIMEOUT 120)
bwc_gtest(engine_optimizer_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/optimizer_test.cpp
  DEPS bwc_engine bwc_fake_os
  VARIANTS asan
  LABELS engine
  TIMEOUT 60)
# The tools' grid through stalls, on a virtual clock: plain and under ThreadSanitizer.
bwc_gtest(engine_pacing_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pacing_test.cpp
  DEPS bwc_engine bwc_fake_os
  VARIANTS tsan
  LABELS engine
  TIMEOUT 120)
