#pragma once
// A page window test under its own Xvfb: a package made from the script (with
// GuiWindow included and PAGE naming the page file) runs in the real rez, the
// test reads what it prints and looks at and drives its windows.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "gui_rez_support.h"
#include "gui_x_support.h"
#include "xvfb/xvfb_server.h"

namespace gui_test {

class RezPageFixture : public testing::Test {
protected:
    static constexpr int kLong = 90000;

    RezPageFixture() : x_(server_.display()) {}

    void Start(const std::string& page, const std::string& script) {
        ASSERT_FALSE(server_.display().empty());
        const std::string path = package_.File("page.html", page);
        const std::string built =
            package_.Package("var GuiWindow = include('GuiWindow'); var PAGE = '" + path + "';\n" + script);
        ASSERT_FALSE(built.empty());
        rez_ = std::make_unique<RunningRez>(package_.Command(built), OnDisplay(server_.display()));
    }
    // Waits for a line the script prints.
    std::string Line(const std::string& start) {
        const std::string got = rez_->ReadUntil("\n", kLong);
        EXPECT_EQ(got.rfind(start, 0), 0u) << "wanted a line starting with \"" << start << "\", got \"" << got << "\"";
        return got;
    }
    // Page input is dropped while a handler runs, and a little longer, until
    // its call is complete; a key can also reach a new window before it takes
    // input. A user would do it again; so does the test, when no line answers
    // the action in a while.
    void Act(const std::function<void()>& action, const std::string& start) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            action();
            const std::string got = rez_->ReadUntil("\n", 15000);
            if (got.empty()) {
                std::fprintf(stderr, "no answer yet for \"%s\": the action again\n", start.c_str());
                continue;
            }
            EXPECT_EQ(got.rfind(start, 0), 0u) << "wanted a line starting with \"" << start << "\", got \"" << got << "\"";
            return;
        }
        ADD_FAILURE() << "nothing answered the action; wanted \"" << start << "\"";
    }
    // The exit status is 0; what rez wrote on standard error.
    std::string FinishWithErrors() {
        const int status = rez_->Wait();
        const std::string errors = rez_->Errors();
        EXPECT_EQ(status, 0) << errors;
        return errors;
    }
    void Finish() { EXPECT_EQ(FinishWithErrors(), ""); }

    rez_test::XvfbServer server_;
    XDisplay x_;
    GuiPackage package_;
    std::unique_ptr<RunningRez> rez_;
};

}  // namespace gui_test
