# App: start-up, shut-down and the operations the page calls.
add_library(pluvara_app STATIC ${PROJECT_SOURCE_DIR}/app.cpp ${PROJECT_SOURCE_DIR}/app_bulk.cpp)
target_link_libraries(pluvara_app PUBLIC pluvara_store pluvara_platform_paths pluvara_browser
                                         pluvara_browser_download pluvara_plugin pluvara_models
                                         pluvara_platform_file pluvara_relay_check pluvara_util
                                         pluvara_web)
