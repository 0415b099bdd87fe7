/*
 * A dialog around the designer form, which it owns and builds in the constructor; linksText reads
 * the form's text box, and the static splitLinks cuts any text into links.
 */
#include "ui/PasteDialog.h"

#include "ui_pasteDialog.h"

PasteDialog::PasteDialog(QWidget* parent)
    : QDialog(parent)
    , m_form(std::make_unique<Ui_pasteDialog>())
{
    m_form->setupUi(this);
}

PasteDialog::~PasteDialog() = default;

QString PasteDialog::linksText() const
{
    return m_form->textLinks->toPlainText();
}

Ui_pasteDialog* PasteDialog::form() const
{
    return m_form.get();
}

QStringList PasteDialog::splitLinks(const QString& text)
{
    QStringList links;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || text.at(i).isSpace();
        if (space) {
            if (start >= 0)
                links.append(text.mid(start, i - start));
            start = -1;
        } else if (start < 0) {
            start = i;
        }
    }
    return links;
}
