#pragma once

#include <QLineEdit>

// A single-line box that, while the keyboard is elsewhere, shows a text too long for it with
// its middle left out ("财务部王…的笔记本电脑"), so that both ends, where names differ, are
// in sight; the whole text is its tooltip. With the keyboard in it, it is a plain box to edit
// the whole text in.
class ElidingLineEdit : public QLineEdit
{
    Q_OBJECT

  public:
    explicit ElidingLineEdit(QWidget* parent = nullptr);

    // What the box shows now: the text, or its elided form.
    QString shownText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QRect textArea() const;
    void followText();
};
