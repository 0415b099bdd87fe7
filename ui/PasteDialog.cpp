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
