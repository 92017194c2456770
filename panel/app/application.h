#pragma once
// The application object's services the handlers rely on: the title, the error box for errors
// that escape a handler, message boxes, and the request to end the program.
#include <QString>
#include <exception>
#include <functional>

namespace kv::panel {

inline constexpr const char* kApplicationTitle = "Korvalen Control Panel";
QString applicationTitle();

// --- message boxes ---------------------------------------------------------------------------
enum class MsgButtons { Ok, YesNo };
enum class MsgIcon { None, Information, Warning, Error };
enum MsgResult : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

struct ShownMessage {
    QString caption;
    QString text;
    MsgButtons buttons = MsgButtons::Ok;
    MsgIcon icon = MsgIcon::None;
};

// A modal message box; while it waits, window messages (and timers) keep being handled.
// Returns IDOK, IDYES or IDNO (IDCANCEL when closed without a button).
int MessageBox(const QString& text, const QString& caption, MsgButtons buttons = MsgButtons::Ok,
               MsgIcon icon = MsgIcon::None);
// A plain message with the application title as caption and an OK button.
void ShowMessage(const QString& text);
// The error box of an error that escaped a handler: caption the application title, text the
// message followed by a full stop.
void ShowException(const std::exception& error);

// Tests: answer every box through the responder instead of showing it (empty restores boxes).
using MessageResponder = std::function<int(const ShownMessage&)>;
void setMessageResponder(MessageResponder responder);

// Runs a handler; an error escaping it is shown in the error box and the program goes on.
void runGuarded(const std::function<void()>& handler);

// --- ending the program ------------------------------------------------------------------------
// Asks the program to end: the message loop ends as soon as it runs (or at once when it runs).
// exitStatus is the program's: 1 when it ends because it cannot work.
void Terminate(int exitStatus = 0);
bool Terminated();
int TerminatedStatus();
// Tests: forget an earlier Terminate().
void resetTerminated();

}  // namespace kv::panel
