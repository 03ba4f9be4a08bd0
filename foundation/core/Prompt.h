// Message boxes of the core go through this interface: the application shows
// real boxes, tests script the answers, and without either the question is
// logged and answered with its default. A box's text says its code page
// (CodedText): the program's own and a server's are GBK, a language table's
// is the table's, and the box reads each by its own.
#pragma once

#include "foundation/core/CodedText.h"

class IPrompt
{
public:
    virtual ~IPrompt() = default;
    // A yes/no question; returns true for yes.
    virtual bool AskYesNo(const CodedText& text) = 0;
    // A message with one OK button.
    virtual void ShowMessage(const CodedText& text) = 0;
    // A message whose text a quote server chose. A server may send any number:
    // the application's prompt bounds how many of them wait for the user, and
    // never holds the program's own messages behind them. By default it is a
    // message like any other.
    virtual void ShowServerMessage(const CodedText& text) { ShowMessage(text); }
};

// Installs the process-wide prompt (not owned; null restores the default one).
void SetPrompt(IPrompt* prompt);
// The installed prompt, or the default that logs the text and answers yes.
IPrompt& GetPrompt();
