// A page as the child that shows the views' pages (tickpump-page) holds it:
// Qt's rich text reads the page's bounded markup into a document at the
// view's look, lays it out, takes the pictures the driver fetched (decoding
// them within the page's bounds), draws the part in view, and keeps the
// user's selection. Nothing it is given names a file or an address Qt may
// load itself: every name Qt asks for is answered from what it was handed,
// or with a transparent pixel. The one door of the program to Qt's rich
// text. One object per child; the child's one thread.
#pragma once

#include "app/pageview/PageProtocol.h"

#include <QHash>
#include <QImage>
#include <QSet>
#include <QTextCursor>
#include <QUrl>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QTextDocument;

class CPageRenderer
{
public:
    CPageRenderer();
    ~CPageRenderer();
    CPageRenderer(const CPageRenderer&) = delete;
    CPageRenderer& operator=(const CPageRenderer&) = delete;

    // The requests, each answered as the protocol says.
    page_protocol::LaidOut Read(const page_protocol::Page& page);
    page_protocol::LaidOut TakePictures(const page_protocol::Pictures& pictures);
    page_protocol::LaidOut Resize(const page_protocol::Resize& resize);
    page_protocol::Drawn Draw(const page_protocol::Draw& draw) const;
    page_protocol::Selected Select(const page_protocol::Select& select);
    page_protocol::Text Copy() const;

    // A request's frame (kind and body) answered with the reply's whole
    // frame; empty, with `why`, when the body does not read.
    std::string Answer(page_protocol::Kind kind, std::string_view body, std::string* why);

    // Qt's start-up work done before a child closes its limits: the font
    // database, the picture plug-ins' list, a text of Latin and Chinese laid
    // out and drawn.
    static void WarmUp();

    // The document shown (for tests and the fuzz target); null before a page.
    QTextDocument* Document() const;

private:
    class CDocument;

    page_protocol::LaidOut Layout(bool withText);
    page_protocol::LaidOut::PictureState Decode(const std::string& bytes, const QUrl& absolute, QImage* image,
                                                QSize* size);
    double LaidOutSides(const QSize& picture, const QUrl& absolute) const;

    std::unique_ptr<CDocument> m_document;
    page_protocol::Page m_page; // its look and pictures; the markup dropped once read
    QTextCursor m_selection;
    std::int64_t m_picturePixels = 0;
    double m_pictureSides = 0;
};
