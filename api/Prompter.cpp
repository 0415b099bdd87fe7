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
    // The escape button is the one that gives up: the standard Cancel button
    // (reject role, the platform's place for it) with the caller's text. The
    // others carry the answers. The buttons keep the caller's order inside a
    // role, and the answer is found by button, so their places do not matter.
    QList<QAbstractButton*> pushButtons;
    for (int i = 0; i < buttons.size(); ++i) {
        if (i == escapeIndex) {
            QPushButton* cancel = box.addButton(QMessageBox::Cancel);
            cancel->setText(buttons.at(i));
            pushButtons.append(cancel);
        } else {
            pushButtons.append(box.addButton(buttons.at(i), QMessageBox::AcceptRole));
        }
    }
    if (defaultIndex >= 0 && defaultIndex < pushButtons.size())
        box.setDefaultButton(qobject_cast<QPushButton*>(pushButtons.at(defaultIndex)));
    if (escapeIndex >= 0 && escapeIndex < pushButtons.size())
        box.setEscapeButton(pushButtons.at(escapeIndex));
    box.exec();
    const int chosen = pushButtons.indexOf(box.clickedButton());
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
    // Callers ask their own question about a file that exists (rename,
    // rewrite or cancel); the dialog must not ask a second time.
    return QFileDialog::getSaveFileName(parent, caption, path, QString(), nullptr, QFileDialog::DontConfirmOverwrite);
}

QStringList Prompter::openFileNames(QWidget* parent, const QString& caption, const QString& folder,
                                    const QString& filter)
{
    return QFileDialog::getOpenFileNames(parent, caption, folder, filter);
}

QString Prompter::existingDirectory(QWidget* parent, const QString& caption, const QString& folder)
{
    return QFileDialog::getExistingDirectory(parent, caption, folder, QFileDialog::ShowDirsOnly);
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
