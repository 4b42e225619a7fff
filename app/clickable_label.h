#pragma once

#include <QLabel>

// A label that acts like the link it looks like: on a left click, and from the keyboard
// (Tab reaches it, Enter or Space opens it).
class ClickableLabel : public QLabel
{
    Q_OBJECT

  public:
    ClickableLabel(const QString& text, QWidget* parent);

  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// The caption-less window is moved by dragging its title label: white bold text on a
// blue gradient, painted here rather than by a style sheet, which would cost the window's
// start a style of its own.
class TitleLabel : public QLabel
{
    Q_OBJECT

  public:
    explicit TitleLabel(QWidget* parent = nullptr);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
