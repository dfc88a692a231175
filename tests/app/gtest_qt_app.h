#pragma once
// One QApplication for every GoogleTest case of the window tests. It lives from before the
// first test to after the last one: a static QApplication would be destroyed after Qt's own
// globals and crash at exit.

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace varnock::test {

class QtAppEnvironment final : public ::testing::Environment {
  public:
    void SetUp() override { app_ = std::make_unique<QApplication>(argc_, argv_); }
    void TearDown() override { app_.reset(); }

  private:
    char name_[16] = "varnock_tests";
    char* args_[2] = {name_, nullptr};
    int argc_ = 1;
    char** argv_ = args_;
    std::unique_ptr<QApplication> app_;
};

// Registered once for the whole executable (an inline variable has one definition);
// GoogleTest takes ownership of the environment.
inline ::testing::Environment* const kQtAppEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

}  // namespace varnock::test
