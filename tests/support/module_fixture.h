// Loads the built module once per test program and gives each test a fresh,
// started host session.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "refhost/refhost.h"

namespace zovtest {

inline refhost::Module& loaded_module() {
    static std::unique_ptr<refhost::Module> module = [] {
        std::string error;
        auto loaded = refhost::Module::load(refhost::default_module_path(), &error);
        if (!loaded) {
            std::fprintf(stderr, "cannot load the module: %s\n", error.c_str());
            std::abort();
        }
        return loaded;
    }();
    return *module;
}

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        session = std::make_unique<refhost::Session>(loaded_module(), options());
        ASSERT_TRUE(session->start()) << session->error();
        session->clear_trace();
    }
    void TearDown() override { session.reset(); }
    virtual refhost::SessionOptions options() { return {}; }

    std::unique_ptr<refhost::Session> session;
};

}  // namespace zovtest
