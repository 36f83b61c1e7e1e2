#pragma once

#include "render/chant/tonarix_js_engine.h"
#include "render/chant/tonarix_picture.h"

#include <QHash>
#include <QJsonObject>
#include <QSizeF>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace lumora {

class TextMeasurer;

// How a chant is engraved: the lyric size in pixels, the staff space as a share of it, and what
// the engine is told about fonts, spacing and the clef on continuation rows.
struct TonarixStyle {
    double fontSize = 20.0;
    double staffSpaceRatio = 0.25;
    QStringList fontFamilies; // always empty: the projection's own typeface
    double noteSpacing = 1.0;
    bool hideRepeatClef = true;
    // Between one row's lowest ink (its words) and the next row's highest, as a share of the
    // lyric size: as in a chant book, the words sit close under their own staff and clearly
    // apart from the next one.
    double rowGapRatio = 0.9;

    // The same style at another lyric size.
    TonarixStyle withFontSize(double size) const {
        TonarixStyle copy = *this;
        copy.fontSize = size;
        return copy;
    }
    friend bool operator==(const TonarixStyle&, const TonarixStyle&) = default;
};
size_t qHash(const TonarixStyle& style, size_t seed = 0);

// What one rendering is made for: the source, the area in whole logical pixels, the style.
struct TonarixRenderKey {
    QString source;
    double width = 0.0;
    double height = 0.0;
    TonarixStyle style;

    friend bool operator==(const TonarixRenderKey&, const TonarixRenderKey&) = default;
};
size_t qHash(const TonarixRenderKey& key, size_t seed = 0);

// The room a row takes in its chant: its view box, which the engine makes alike for every row
// of a chant, with the staff at the same place in each, so that the staves stand evenly; a row
// without a view box takes what its ink covers.
SvgRect tonarixRowBand(const TonarixPicture& picture);

// An engraved chant: one picture per row, top to bottom, and the y of each row's band top
// (see tonarixRowBand) relative to the first.
struct TonarixRendering {
    std::vector<std::shared_ptr<const TonarixPicture>> pictures;
    std::vector<double> offsets;
    // Engine calls it took, the text measurement passes and smaller sizes tried included.
    int engineCalls = 0;

    // From the first row's band top to the last row's band bottom; 0 without rows.
    double height() const;
};

// A rendering, or why there is none.
struct TonarixRenderResult {
    std::optional<TonarixRendering> rendering;
    QString error;
    // Engine calls the rendering took, the text measurement passes included.
    int engineCalls = 0;
    // Given up between two renderings because other work was waiting (see renderToFit).
    bool yielded = false;
};

// Drives the engine: builds the request, answers the engine's questions for text widths with
// the projection's typeface until it has them all, reads the rows it returns, and shrinks the
// lyric size until the chant fits the height it is given. Synchronous and bound to the thread
// that uses it (the engine lives there). Measured widths are kept for later renderings.
class TonarixRenderService {
public:
    // The packaged bundle.
    static const QString kBundlePath;

    explicit TonarixRenderService(const TextMeasurer& measurer, QString bundlePath = kBundlePath,
                                  std::chrono::milliseconds callLimit = std::chrono::seconds(5));

    // Loads the bundle on the first call; the outcome of that load stands for every later call.
    // None when the engine is ready, else the error.
    std::optional<QString> ensureLoaded();

    // Rendered at `size`'s width, and again smaller while it is taller than `size`'s height:
    // at 85 % of the lyric size, or at once at the size its height says would fit when that is
    // smaller still; never below a lyric size of 8, and for at most 10 renderings. When
    // `giveWay` says so between two renderings, it stops there with `yielded` set and no
    // rendering.
    TonarixRenderResult renderToFit(const QString& source, const TonarixStyle& style, QSizeF size,
                                    const std::function<bool()>& giveWay = {});
    // One rendering at `width`.
    TonarixRenderResult render(const QString& source, const TonarixStyle& style, double width);

    // What the engine is told about the layout for an available width.
    static QJsonObject rendererOptions(const TonarixStyle& style, double width);

    // Widths kept from earlier measurement, by the engine's measurement key.
    const QHash<QString, double>& widths() const { return m_widths; }

    // Asks the rendering in progress (from any thread) to give up between engine calls.
    void cancel() {
        m_cancelled.store(true);
        m_engine.interrupt();
    }

private:
    struct Rows {
        std::optional<QStringList> rows;
        QString error;
    };
    Rows renderRows(const QString& source, const TonarixStyle& style, double width, int& calls);
    QString measure(const QJsonArray& requests);

    const TextMeasurer& m_measurer;
    QString m_bundlePath;
    TonarixJsEngine m_engine;
    std::optional<std::optional<QString>> m_loadOutcome;
    QHash<QString, double> m_widths;
    std::atomic<bool> m_cancelled{false};
};

} // namespace lumora
