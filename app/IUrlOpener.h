// Opening a web address outside the driver, in the user's browser. The pages
// and browser windows hand their links and "open page" buttons to it.
#pragma once

#include <string>

class IUrlOpener
{
public:
    virtual ~IUrlOpener() = default;
    // `url` is an encoded absolute address; true when it was handed over.
    virtual bool OpenUrl(const std::string& url) = 0;
};

// The desktop's browser (QDesktopServices). User-interface thread.
class CDesktopUrlOpener final : public IUrlOpener
{
public:
    bool OpenUrl(const std::string& url) override;
};
