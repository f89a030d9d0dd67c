#pragma once

#include <vector>

#include <QStringList>
#include <QWidget>

class QAbstractButton;

namespace fenmarl {

// The application's segmented control: text segments on a grey track, the lit one raised on the card
// surface, a thin divider between two unlit neighbours, and a focus ring only for focus the keyboard
// moved there. It lights what its owner says: a click only reports the segment, so an owner may keep
// a choice that no segment shows.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    struct Look {
        int segmentHeight = 22;
        // Whether the segments share the width the control is given, or keep their natural widths.
        bool fillWidth = false;
    };

    explicit SegmentedControl(const QStringList& titles, Look look, QWidget* parent = nullptr);

    // Lights the segment at `index`; any other index lights none.
    void setLit(int index);
    std::vector<QAbstractButton*> segmentButtons() const { return buttons_; }

signals:
    void segmentClicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<QAbstractButton*> buttons_;
};

} // namespace fenmarl
