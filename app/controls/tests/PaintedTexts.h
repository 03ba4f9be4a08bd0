// What a widget paints of its texts, for tests: the widget is rendered onto a
// device that keeps each text with the rectangle it takes and paints nothing
// else.
#pragma once

#include <QPaintDevice>
#include <QPaintEngine>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTextItem>
#include <QTransform>
#include <QWidget>
#include <map>
#include <vector>

namespace paint_test {

// The texts `widget` paints, each with its rectangle in the widget's
// coordinates.
class CPaintedTexts final : public QPaintDevice
{
public:
    // The baseline is kept beside the rectangle because pieces of one line may differ in height,
    // while they share the baseline.
    struct Text
    {
        QRectF rect;
        qreal baseline;
        QString text;
    };

    explicit CPaintedTexts(const QWidget& widget)
        : m_size(widget.size()), m_dpiX(widget.logicalDpiX()), m_dpiY(widget.logicalDpiY())
    {
        // Rendering happens once, here, so the texts are a snapshot and later changes to the
        // widget don't show. The cast is needed because render() is not const.
        const_cast<QWidget&>(widget).render(this);
    }
    ~CPaintedTexts() override = default;

    // The lines of text painted whole inside `area`, top to bottom.
    QStringList LinesInside(const QRectF& area) const
    {
        std::map<qreal, QString> lines; // by baseline
        for (const Text& text : m_engine.texts)
            if (area.contains(text.rect))
                lines[text.baseline] += text.text;
        QStringList inside;
        for (const auto& [baseline, line] : lines)
            inside.append(line);
        return inside;
    }

    // A const method has to hand out a writable engine, which is why the member is mutable.
    QPaintEngine* paintEngine() const override { return &m_engine; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmWidthMM:
            // One inch is 25.4 mm, kept in integers as 254 / 10: 960 pixels at 96 dpi give 254 mm.
            return m_size.width() * 254 / (10 * m_dpiX);
        case PdmHeightMM:
            return m_size.height() * 254 / (10 * m_dpiY);
        case PdmDpiX:
        case PdmPhysicalDpiX:
            return m_dpiX;
        case PdmDpiY:
        case PdmPhysicalDpiY:
            return m_dpiY;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return 0x7fffffff;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(devicePixelRatioFScale());
        default:
            return QPaintDevice::metric(metric);
        }
    }

private:
    class CEngine final : public QPaintEngine
    {
    public:
        // Claiming all features makes the painter pass on texts and transforms as they are instead
        // of emulating them through other primitives.
        CEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        // The transform must be kept because text positions arrive in the painter's own
        // coordinates, which may be shifted.
        void updateState(const QPaintEngineState& state) override
        {
            if (state.state() & QPaintEngine::DirtyTransform)
                m_transform = state.transform();
        }
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        // Overridden although it does nothing, since the base version warns when the path feature
        // is claimed but not implemented.
        void drawPath(const QPainterPath&) override {}
        void drawTextItem(const QPointF& at, const QTextItem& item) override
        {
            // The position given is the left end of the baseline, so the top is the ascent above
            // it: y = 20 with ascent 12 and descent 3 covers 8 to 23.
            const QRectF rect(at.x(), at.y() - item.ascent(), item.width(), item.ascent() + item.descent());
            texts.push_back({m_transform.mapRect(rect), m_transform.map(at).y(), item.text()});
        }
        Type type() const override { return QPaintEngine::User; }

        std::vector<Text> texts;

    private:
        QTransform m_transform;
    };

    QSize m_size;
    int m_dpiX;
    int m_dpiY;
    mutable CEngine m_engine;
};

} // namespace paint_test
