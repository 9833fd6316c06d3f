// Runs the window tests inside a wx application, with toolkit asserts turned into test failures.
#include "tests/window/window_test.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <cstdio>

namespace
{

// Builds the wx application by hand, since main runs the tests itself instead of entering the
// toolkit's main loop. Waiting goes through WaitFor, which pumps events until a condition holds;
// RunFor, TickCounter and ExpectedDialogs build on it.
class TestApp : public wxApp
{
  public:
    bool OnInit() override { return true; }
};

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line)
        << "toolkit assert in " << func << ": " << cond << " " << msg;
}

} // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the deadline, so it is checked at least once even with a zero
    // timeout.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // With true, a call made while another yield is running returns quietly instead of raising
        // a toolkit assert.
        wxTheApp->Yield(true);
        wxMilliSleep(2);
    }
    return true;
}

void RunFor(int ms)
{
    WaitFor([] { return false; }, ms);
}

TickCounter::TickCounter(wxWindow* window) : window_(window)
{
    window_->Bind(wxEVT_TIMER, &TickCounter::OnTick, this);
}

// Unbind needs the same event, method and object as Bind, and the window must still exist here.
TickCounter::~TickCounter()
{
    window_->Unbind(wxEVT_TIMER, &TickCounter::OnTick, this);
}

void TickCounter::OnTick(wxTimerEvent& event)
{
    ++ticks_;
    // The window's own handler runs too.
    event.Skip();
}

bool TickCounter::RunTicks(int count)
{
    // The target is relative to the ticks already counted: at 7 ticks, a count of 22 waits for 29.
    const int until = ticks_ + count;
    return WaitFor([&] { return ticks_ >= until; }, 60000);
}

void ExpectedDialogs::Expect(const wxString& message, const wxString& caption, long style)
{
    expected_.push_back({message, caption, style});
}

void ExpectedDialogs::CheckAllShown()
{
    // Boxes are matched in order, so the entries from shown_ on never came: with three announced
    // and one shown, indices 1 and 2 are reported.
    for (size_t i = shown_; i < expected_.size(); ++i)
        ADD_FAILURE() << "expected a message box that never came: \"" << expected_[i].message
                      << "\"";
    expected_.clear();
    shown_ = 0;
}

// Any result but wxID_NONE keeps the toolkit from showing the dialog and becomes ShowModal's
// return value, so no test blocks on a box.
int ExpectedDialogs::Enter(wxDialog* dialog)
{
    auto* box = dynamic_cast<wxMessageDialog*>(dialog);
    const wxString message = box ? box->GetMessage() : wxString();
    if (shown_ == expected_.size()) {
        ADD_FAILURE() << "unexpected modal dialog \"" << dialog->GetTitle() << "\": \"" << message
                      << "\"";
        return wxID_CANCEL;
    }
    const Box& want = expected_[shown_++];
    EXPECT_NE(box, nullptr) << "a modal dialog that is not a message box";
    EXPECT_EQ(message, want.message);
    EXPECT_EQ(dialog->GetTitle(), want.caption);
    if (box) {
        // Only the announced style bits must be present; extra ones are accepted.
        EXPECT_EQ(box->GetMessageDialogStyle() & want.style, want.style);
    }
    if (holdUntil) {
        EXPECT_TRUE(WaitFor(holdUntil, 60000)) << "the box was held for 60 s";
    }
    return wxID_OK;
}

int main(int argc, char** argv)
{
    // GoogleTest takes its own flags out of argv first, so the toolkit sees only the rest.
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (done at build time) needs no display.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    // The program's diagnostics are compared with what the tests expect as they are printed.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot start the toolkit: is there an X display?\n");
        return 1;
    }
    wxSetAssertHandler(FailOnAssert);
    wxTheApp->CallOnInit();
    int result;
    {
        // Tests run outside the main loop; an active loop lets them yield to the toolkit.
        wxEventLoop loop;
        wxEventLoopActivator activate(&loop);
        result = RUN_ALL_TESTS();
    }
    // The loop and its activator have left scope by now, before the toolkit they depend on is torn
    // down.
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
