#pragma once

#include <QLabel>

// A label that acts on a left click, like the link it looks like.
class ClickableLabel : public QLabel
{
    Q_OBJECT

  public:
    using QLabel::QLabel;

  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// The caption-less window is moved by dragging its title label.
class TitleLabel : public QLabel
{
    Q_OBJECT

  public:
    using QLabel::QLabel;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
};
