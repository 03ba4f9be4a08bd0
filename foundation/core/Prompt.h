// Message boxes of the core go through this interface: the application shows
// real boxes, tests script the answers, and without either the question is
// logged and answered with its default.
#pragma once

#include <string>

class IPrompt
{
public:
    virtual ~IPrompt() = default;
    // A yes/no question; returns true for yes. Text is GBK.
    virtual bool AskYesNo(const std::string& text) = 0;
    // A message with one OK button. Text is GBK.
    virtual void ShowMessage(const std::string& text) = 0;
    // A message whose text a quote server chose. A server may send any number:
    // the application's prompt bounds how many of them wait for the user, and
    // never holds the program's own messages behind them. By default it is a
    // message like any other.
    virtual void ShowServerMessage(const std::string& text) { ShowMessage(text); }
};

// Installs the process-wide prompt (not owned; null restores the default one).
void SetPrompt(IPrompt* prompt);
// The installed prompt, or the default that logs the text and answers yes.
IPrompt& GetPrompt();
