#pragma once

// The widgets wing: the control kit the forms are built from (labels,
// buttons, the drive, directory and file lists, message boxes, twips and
// layout colours) and the embedded media player, over the files and media wings.

#include <QLabel>
#include <QPushButton>

// A label whose text colour is kept as the layout's colour value; a system
// colour is drawn from the palette, so it follows the desktop's scheme. One
// given a focus policy (a picture box in the tab order) shows the focus.
class Label : public QLabel
{
    Q_OBJECT

public:
    explicit Label(QWidget *parent = nullptr);

    QString caption() const;
    void setCaption(const QString &caption);
    quint32 foreColor() const;
    void setForeColor(quint32 color);

private:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

    quint32 m_foreColor;
};

// A picture button whose face colour can be set, as the "+" button needs.
class CommandButton : public QPushButton
{
    Q_OBJECT

public:
    explicit CommandButton(QWidget *parent = nullptr);

    quint32 backColor() const;
    void setBackColor(quint32 color);

private:
    quint32 m_backColor;
};
