// Glass against a plain opaque fill: the composer's bar and a floating card painted over a chat's
// text, as a window paints them (the text first, then the glass over it in the same picture).
// Glass blurs what lies beneath; an opaque fill is what the glass would be without that.

#include "besttimes.h"
#include "ui/glass.h"
#include "ui/theme.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

// A window's picture with lines of chat text where the glass goes.
QImage &window()
{
    static QImage picture = [] {
        QImage image(1180, 760, QImage::Format_ARGB32_Premultiplied);
        image.fill(Theme::background());
        QPainter p(&image);
        p.setPen(Theme::ink());
        QFont font = p.font();
        font.setPixelSize(13);
        p.setFont(font);
        for (int y = 16; y < image.height(); y += 20)
            p.drawText(24, y,
                       QStringLiteral(
                           "What stands out: nothing is blocked, one item needs an owner. Next step: a short "
                           "update for the team, then the launch checklist."));
        return image;
    }();
    return picture;
}

struct Surface {
    QRect place;
    qreal radius;
    ui::GlassLook look;
};

const Surface surfaces[] = {
    {QRect(360, 690, 760, 56), 18, ui::GlassLook::bar()},   // the composer
    {QRect(820, 60, 340, 150), 18, ui::GlassLook::panel()}, // a floating card
};

void paintEach(bool glass)
{
    QImage &image = window();
    for (const Surface &s : surfaces) {
        QPainter p(&image);
        // As a child widget paints: in its own coordinates, within its own rectangle.
        p.translate(s.place.topLeft());
        p.setClipRect(QRect(QPoint(), s.place.size()));
        QPainterPath shape;
        shape.addRoundedRect(QRectF(0.5, 0.5, s.place.width() - 1, s.place.height() - 1), s.radius, s.radius);
        if (glass) {
            ui::paintGlass(p, shape, s.look);
        } else {
            p.setRenderHint(QPainter::Antialiasing);
            p.fillPath(shape, Theme::card());
            p.setPen(QPen(Theme::line(), 1));
            p.drawPath(shape);
        }
    }
}

void BM_OpaqueFill(benchmark::State &state)
{
    for (auto _ : state)
        paintEach(false);
}

void BM_Glass(benchmark::State &state)
{
    for (auto _ : state)
        paintEach(true);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    window();
    for (int round = 0; round < 5; ++round) {
        benchmark::RegisterBenchmark("BM_OpaqueFill", BM_OpaqueFill)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_Glass", BM_Glass)->Unit(benchmark::kMicrosecond);
    }
    BestTimes reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double plain = reporter.best["BM_OpaqueFill"];
    const double glass = reporter.best["BM_Glass"];
    if (plain <= 0) {
        std::printf("ratio glass: nan (target <= 40)\n");
        return 1;
    }
    std::printf("glass: %.0f us a frame for the composer and a card\n", glass);
    std::printf("ratio glass: %.2f (target <= 40)\n", glass / plain);
    return 0;
}
