#pragma once
// A shown main window whose open dialog answers from a script, with the error box captured:
// the actions run exactly as from a user's click on the real buttons.
#include "AppTestSupport.h"
#include "PhotoSupport.h"

#include "toolkit/Controls.h"

#include <QTest>
#include <gtest/gtest.h>

#include <memory>

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        errors = std::make_unique<ErrorBoxCapture>();
        form = std::make_unique<TMainForm>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    void TearDown() override {
        form.reset();
        errors.reset();
        tk::TOpenDialog::StopScripting();
    }

    // Clicks the button with the mouse after scripting the dialog's answers; every answer must
    // have been taken.
    void Click(QWidget* button, std::deque<std::optional<QString>> answers = {}) {
        const int before = tk::TOpenDialog::ExecuteCount();
        const auto expected = static_cast<int>(answers.size());
        ScriptedDialog script(std::move(answers));
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(tk::TOpenDialog::ExecuteCount() - before, expected) << "dialog answers left unused";
    }
    void Load(QWidget* button, const QString& path) { Click(button, {path}); }

    tk::TImage* Image(const QString& name) { return qobject_cast<tk::TImage*>(form->FindComponent(name)); }
    tk::TImage* Thumb(int n) { return Image(QStringLiteral("Image%1").arg(n)); }
    tk::TEdit* NameField(int n) { return qobject_cast<tk::TEdit*>(form->FindComponent(QStringLiteral("Edit%1").arg(n))); }
    // A copy of what the control's picture holds (empty when it holds nothing).
    static tk::TBitmap Shown(tk::TImage* image) {
        tk::TBitmap copy;
        if (image->Picture()->Graphic()) copy.Assign(*image->Picture()->Graphic());
        return copy;
    }

    TFaceSDK& Sdk() { return *TMainFormTestAccess::Sdk(*form); }
    TFaceBaseInfoList& Info1() { return *TMainFormTestAccess::Info1(*form); }
    TFaceBaseInfoList& Info2() { return *TMainFormTestAccess::Info2(*form); }
    TFaceBaseInfoList& InfoSou() { return *TMainFormTestAccess::InfoSou(*form); }
    TFaceBaseInfoList& InfoLib() { return *TMainFormTestAccess::InfoLib(*form); }
    TFaceModels& Models1() { return *TMainFormTestAccess::Models1(*form); }
    TFaceModels& Models2() { return *TMainFormTestAccess::Models2(*form); }
    TFaceModels& ModelsSou() { return *TMainFormTestAccess::ModelsSou(*form); }
    TFaceModels& ModelsLib() { return *TMainFormTestAccess::ModelsLib(*form); }

    // The picture with every face annotated as a slot picture is.
    static tk::TBitmap WithAgeGender(const QString& path, const TFaceBaseInfoList& faces) {
        tk::TBitmap expected = Decoded(path);
        for (std::int32_t k = 0; k < faces.Count(); ++k)
            TFaceSDK::DrawFaceRectAgeGender(expected.Canvas(), k + 1, faces.Items(k), 0xFF0000, 1, true, 0);
        return expected;
    }

    std::unique_ptr<ErrorBoxCapture> errors;
    std::unique_ptr<TMainForm> form;
};
