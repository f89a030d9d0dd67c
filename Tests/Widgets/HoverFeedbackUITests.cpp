#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "FenmarlWorks/Widgets/HoverFeedback.hpp"
#include "Widgets/WidgetTestSupport.hpp"

namespace fenmarl {
namespace {

using namespace fenmarl::testing;

struct Decorated {
    QWidget window;
    QPushButton* button = new QPushButton("Start", &window);
    HoverFeedback* feedback = nullptr;

    explicit Decorated(bool reduceMotion, ColorScheme scheme = ColorScheme::light) {
        paintAsWindow(window, scheme);
        button->setGeometry(10, 10, 120, 40);
        button->setFlat(true);
        feedback = &hoverFeedback(*button, 7.0);
        setEnvironment(window, ColorSchemeContrast::standard, reduceMotion);
        window.resize(140, 60);
        window.show();
    }
};

TEST(HoverFeedbackUITests, ShownOnEnterHiddenOnLeaveAtOnceUnderReduceMotion) {
    Decorated decorated(true);
    EXPECT_FALSE(decorated.feedback->isShown());
    EXPECT_EQ(decorated.feedback->surfaceOpacity(), 0.0);
    sendEnter(*decorated.button);
    EXPECT_TRUE(decorated.feedback->isShown());
    EXPECT_EQ(decorated.feedback->surfaceOpacity(), 1.0);
    sendLeave(*decorated.button);
    EXPECT_FALSE(decorated.feedback->isShown());
    EXPECT_EQ(decorated.feedback->surfaceOpacity(), 0.0);
}

// The opacities the surface passes through until it settles at `target`, and how long that took.
struct Fade {
    bool sawBetween = false;
    qint64 milliseconds = 0;
};

Fade follow(const HoverFeedback& feedback, qreal target) {
    Fade fade;
    QElapsedTimer clock;
    clock.start();
    while (feedback.surfaceOpacity() != target && clock.elapsed() < 3000) {
        QTest::qWait(5);
        const qreal now = feedback.surfaceOpacity();
        fade.sawBetween = fade.sawBetween || (now > 0.0 && now < 1.0);
    }
    fade.milliseconds = clock.elapsed();
    return fade;
}

// With motion on, both directions fade through partial opacities over (at least) 0.13 s.
TEST(HoverFeedbackUITests, FadesInAndOutWithMotionOn) {
    Decorated decorated(false);
    sendEnter(*decorated.button);
    EXPECT_TRUE(decorated.feedback->isShown());
    EXPECT_EQ(decorated.feedback->surfaceOpacity(), 0.0);
    const Fade in = follow(*decorated.feedback, 1.0);
    EXPECT_EQ(decorated.feedback->surfaceOpacity(), 1.0);
    EXPECT_TRUE(in.sawBetween);
    EXPECT_GE(in.milliseconds, HoverFeedback::fadeMilliseconds - 15);
    sendLeave(*decorated.button);
    EXPECT_EQ(decorated.feedback->surfaceOpacity(), 1.0);
    const Fade out = follow(*decorated.feedback, 0.0);
    EXPECT_EQ(decorated.feedback->surfaceOpacity(), 0.0);
    EXPECT_TRUE(out.sawBetween);
    EXPECT_GE(out.milliseconds, HoverFeedback::fadeMilliseconds - 15);
}

// A disabled button under the pointer stays dark; enabling it with the pointer resting lights it.
TEST(HoverFeedbackUITests, NoneWhileDisabledAndShownOnceEnabledUnderThePointer) {
    Decorated decorated(true);
    decorated.button->setEnabled(false);
    sendEnter(*decorated.button);
    EXPECT_TRUE(decorated.feedback->hovering());
    EXPECT_FALSE(decorated.feedback->isShown());
    EXPECT_EQ(decorated.feedback->surfaceOpacity(), 0.0);
    decorated.button->setEnabled(true);
    EXPECT_TRUE(decorated.feedback->isShown());
    EXPECT_EQ(decorated.feedback->surfaceOpacity(), 1.0);
}

// The surface is drawn over the element: a fill of the text colour and a border inside the edge,
// black at 0.38 in light and white at 0.52 in dark, 0.68 with increased contrast. The click still
// reaches the button.
TEST(HoverFeedbackUITests, SurfaceDrawnOverTheElementWithTheContrastOpacities) {
    struct Case {
        ColorScheme scheme;
        ColorSchemeContrast contrast;
        double fill;
        double border;
    };
    for (const Case& c : {Case{ColorScheme::light, ColorSchemeContrast::standard, 0.045, 0.38},
                          Case{ColorScheme::dark, ColorSchemeContrast::standard, 0.045, 0.52},
                          Case{ColorScheme::light, ColorSchemeContrast::increased, 0.09, 0.68},
                          Case{ColorScheme::dark, ColorSchemeContrast::increased, 0.09, 0.68}}) {
        EXPECT_DOUBLE_EQ(HoverFeedback::fillOpacity(c.contrast), c.fill);
        EXPECT_DOUBLE_EQ(HoverFeedback::borderOpacity(c.scheme, c.contrast), c.border);

        QWidget window;
        paintAsWindow(window, c.scheme);
        auto* element = new QWidget(&window);
        element->setGeometry(0, 0, 60, 30);
        hoverFeedback(*element, 7.0);
        setEnvironment(window, c.contrast, true);
        window.resize(60, 30);
        window.show();
        const QImage before = window.grab().toImage();
        sendEnter(*element);
        const QImage after = window.grab().toImage();
        const QRgb background = rgb(before, 30, 15);
        const QColor text = window.palette().color(QPalette::WindowText);
        EXPECT_NEAR(coverage(rgb(after, 30, 15), background, text), c.fill, 0.02);
        const QColor edge = c.scheme == ColorScheme::dark ? QColor(Qt::white) : QColor(Qt::black);
        // The left edge's pixel column holds the whole 1-point line, over the fill.
        const QRgb filled = rgb(after, 30, 15);
        EXPECT_NEAR(coverage(rgb(after, 0, 15), filled, edge), c.border, 0.03);
    }

    Decorated decorated(true);
    QSignalSpy clicks(decorated.button, &QPushButton::clicked);
    sendEnter(*decorated.button);
    QTest::mouseClick(decorated.button, Qt::LeftButton, {}, QPoint(60, 20));
    EXPECT_EQ(clicks.count(), 1);
}

// Rows of a list that reports the pointer itself: none lit without a point, the row holding the
// point lit alone, and a point on the edge two rows share belongs to the lower one.
TEST(HoverFeedbackUITests, ContainerVariantLightsTheRowHoldingThePoint) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    ContainerHover tracker(window);
    std::vector<HoverFeedback*> rows;
    for (int index = 0; index < 3; ++index) {
        auto* row = new QWidget(&window);
        row->setFixedHeight(20);
        layout->addWidget(row);
        rows.push_back(&hoverFeedback(*row, 8.0, tracker));
    }
    setEnvironment(window, ColorSchemeContrast::standard, true);
    window.resize(100, 60);
    window.show();
    const auto lit = [&] {
        std::vector<bool> shown;
        for (HoverFeedback* row : rows) {
            shown.push_back(row->isShown());
        }
        return shown;
    };
    EXPECT_EQ(lit(), (std::vector<bool>{false, false, false}));
    tracker.setPoint(QPointF(50, 10));
    EXPECT_EQ(lit(), (std::vector<bool>{true, false, false}));
    tracker.setPoint(QPointF(0, 20));
    EXPECT_EQ(lit(), (std::vector<bool>{false, true, false}));
    tracker.setPoint(QPointF(100, 50));
    EXPECT_EQ(lit(), (std::vector<bool>{false, false, false}));
    tracker.setPoint(QPointF(99.5, 59.5));
    EXPECT_EQ(lit(), (std::vector<bool>{false, false, true}));
    tracker.setPoint(std::nullopt);
    EXPECT_EQ(lit(), (std::vector<bool>{false, false, false}));
}

} // namespace
} // namespace fenmarl
