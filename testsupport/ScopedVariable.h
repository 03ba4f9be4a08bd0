// Environment variables for tests. Other threads read the environment while a
// test runs (the log thread opening its converter, Qt, the C library's time
// zone), and the C library frees its table of variables when one is added, so
// a reader on another thread may follow a freed pointer; removing one moves the
// others under it. A test therefore never adds or removes a variable: the test
// main sets every variable a test changes before any thread starts
// (PresetTestVariables), each to what "not set" means to its readers, and
// CScopedVariable only replaces values.
#pragma once

#include <optional>
#include <string>

// Sets each variable the tests change that the process was started without to
// the value that stands for "not set". Called once by the test main, before
// anything starts a thread.
void PresetTestVariables();

// `name` holds `value` (nullopt: the value that stands for "not set") from now
// on, for a setting that lasts as long as the process. Aborts on a variable the
// test main does not preset.
void SetTestVariable(const char* name, const std::optional<std::string>& value);

// `name` holds `value` for the object's life (nullopt: the value that stands
// for "not set"), then what it held before. Aborts on a variable the test main
// does not preset.
class CScopedVariable
{
public:
    CScopedVariable(const char* name, const std::optional<std::string>& value);
    ~CScopedVariable();
    CScopedVariable(const CScopedVariable&) = delete;
    CScopedVariable& operator=(const CScopedVariable&) = delete;

private:
    const char* m_name;
    std::string m_saved;
};
