/*
 * Sets up the about box from its designer form, filling in the site link and the version label;
 * the dialog owns the form.
 */
#include "ui/AboutDialog.h"

#include "api/ServiceAddress.h"
#include "ui_aboutDialog.h"

AboutDialog::AboutDialog(QWidget* parent)
    : AboutDialog(ServiceAddress::siteUrl(), parent)
{
}

AboutDialog::AboutDialog(const QString& siteUrl, QWidget* parent)
    : QDialog(parent)
    , m_form(std::make_unique<Ui_aboutDialog>())
{
    m_form->setupUi(this);
    m_form->label_4->setText(siteLinkHtml(siteUrl));
}

AboutDialog::~AboutDialog() = default;

void AboutDialog::setVersionText(const QString& version)
{
    m_form->lblVersion->setText(version);
}

Ui_aboutDialog* AboutDialog::form() const
{
    return m_form.get();
}

QString AboutDialog::siteLinkHtml(const QString& siteUrl)
{
    if (siteUrl.isEmpty())
        return QString();
    const QString escaped = siteUrl.toHtmlEscaped();
    // Both %1 markers take the escaped address, so "a&b" appears as "a&amp;b" in href and text.
    return QStringLiteral("<a href=\"%1\">%1</a>").arg(escaped);
}
