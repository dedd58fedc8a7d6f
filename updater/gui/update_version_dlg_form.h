// QUpdateVersionDlgClass: the dialog's form: a margin-less vertical layout, the default size, icon and title.
#pragma once

#include <QCoreApplication>
#include <QDialog>
#include <QIcon>
#include <QMetaObject>
#include <QVBoxLayout>

class QUpdateVersionDlgClass {
 public:
  QVBoxLayout* verticalLayout = nullptr;

  // Builds the form on `dialog`; the layout belongs to the dialog.
  void setupUi(QDialog* dialog) {
    if (dialog->objectName().isEmpty()) dialog->setObjectName(QStringLiteral("QUpdateVersionDlgClass"));
    dialog->resize(400, 300);
    QIcon icon;
    icon.addFile(QStringLiteral("qml/images/Sornet.png"), QSize(), QIcon::Normal, QIcon::Off);
    dialog->setWindowIcon(icon);
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setSpacing(6);
    verticalLayout->setContentsMargins(11, 11, 11, 11);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    dialog->setWindowTitle(QCoreApplication::translate("QUpdateVersionDlgClass", "Live Update", nullptr));
    QMetaObject::connectSlotsByName(dialog);
  }
};
