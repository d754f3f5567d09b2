// Loads the built module once per test program and gives each test a fresh,
// started host session.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "refhost/refhost.h"

namespace zovtest {

inline refhost::Module& loaded_module() { return refhost::default_module(); }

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
