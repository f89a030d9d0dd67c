#pragma once

#include <array>

#include <QString>
#include <QWidget>

class QLineEdit;
class QMenu;
class QPushButton;

namespace fenmarl {

// The entry of a site's HTTP port: a narrow text field showing the proposed port as its placeholder,
// and a "Common Ports" menu whose entries replace the text. It takes any text; checking it is the
// caller's concern.
class HTTPPortField : public QWidget {
    Q_OBJECT
public:
    static constexpr std::array<int, 3> commonPorts{80, 8080, 18080};
    static constexpr int fieldWidth = 80;
    static constexpr int gap = 7;
    // The room between the field's left edge and its first digit.
    static constexpr int textInset = 5;

    // `label` is the text field's accessibility label.
    HTTPPortField(const QString& port, int defaultPort, const QString& label, QWidget* parent = nullptr);

    // The menu entry of `port`: the plain number, with " (Default)" for the proposed port.
    static QString entryText(int port, int defaultPort);

    QString port() const;
    void setPort(const QString& port);
    int defaultPort() const { return defaultPort_; }

    QLineEdit* textField() const { return field_; }
    QPushButton* menuButton() const { return menuButton_; }
    QMenu* menu() const { return menu_; }

signals:
    // The user typed or chose a port.
    void portChanged(const QString& port);

private:
    int defaultPort_;
    QLineEdit* field_;
    QPushButton* menuButton_;
    QMenu* menu_;
};

} // namespace fenmarl
