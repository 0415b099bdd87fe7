#include "api/Prompter.h"

#include <QFileDialog>
#include <QPushButton>

namespace {
Prompter* installed = nullptr;

QMessageBox::StandardButton runBox(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                   const QString& text, QMessageBox::StandardButtons buttons,
                                   QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    const int answer = box.exec();
    return static_cast<QMessageBox::StandardButton>(answer);
}
}

Prompter::~Prompter() = default;

QMessageBox::StandardButton Prompter::question(QWidget* parent, const QString& title, const QString& text,
                                               QMessageBox::StandardButtons buttons,
                                               QMessageBox::StandardButton defaultButton)
{
    return runBox(QMessageBox::Question, parent, title, text, buttons, defaultButton);
}

int Prompter::choice(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons,
                     int defaultIndex, int escapeIndex)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    QList<QPushButton*> pushButtons;
    for (const QString& label : buttons)
        pushButtons.append(box.addButton(label, QMessageBox::ActionRole));
    if (defaultIndex >= 0 && defaultIndex < pushButtons.size())
        box.setDefaultButton(pushButtons.at(defaultIndex));
    if (escapeIndex >= 0 && escapeIndex < pushButtons.size())
        box.setEscapeButton(pushButtons.at(escapeIndex));
    box.exec();
    const int chosen = pushButtons.indexOf(qobject_cast<QPushButton*>(box.clickedButton()));
    return chosen >= 0 ? chosen : escapeIndex;
}

void Prompter::critical(QWidget* parent, const QString& title, const QString& text)
{
    runBox(QMessageBox::Critical, parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void Prompter::information(QWidget* parent, const QString& title, const QString& text)
{
    runBox(QMessageBox::Information, parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

QString Prompter::saveFileName(QWidget* parent, const QString& caption, const QString& path)
{
    return QFileDialog::getSaveFileName(parent, caption, path);
}

Prompter* Prompter::instance()
{
    static Prompter defaultPrompter;
    return installed ? installed : &defaultPrompter;
}

void Prompter::setInstance(Prompter* prompter)
{
    installed = prompter;
}
