// A small shared library for the loader tests: one export whose answer tells the copies apart.
extern "C" __attribute__((visibility("default"))) int TavrixTestPluginAnswer() {
    return TAVRIX_TEST_PLUGIN_ANSWER;
}
