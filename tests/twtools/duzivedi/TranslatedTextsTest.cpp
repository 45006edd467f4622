// The launcher's language reaches every window of a repair.
#include "E2eFixture.h"

#include "JavaLocale.h"
#include "TestFiles.h"

using namespace tw::test;

namespace {

const std::string TITLE = "Reparo do Tidewell";
const std::string HEADING = "Reparando o Tidewell";
const std::string LINE_1 = "Estamos reparando o seu Tidewell";
const std::string LINE_2 = "Isso deve levar s\xC3\xB3 alguns minutos";
const std::string DONE_HEADING = "Tidewell reparado!";
// The literal is split after \xAD because a hex escape takes in every hex digit that follows it,
// and the d of "do" is one. The bytes are UTF-8: C3 AD is í.
const std::string DONE_1 = "Reparo conclu\xC3\xAD" "do, voc\xC3\xAA j\xC3\xA1 pode abrir o Tidewell";

} // namespace

class TranslatedTextsTest : public E2eTest
{
};

TEST_F(TranslatedTextsTest, ABrazilianLauncherGetsItsTranslationsInEveryWindowOfARepair)
{
    writeProperties("log_level=8\n");
    // The locale is stored with a comma, while the translations file's name has an underscore:
    // pt,BR goes with translations_pt_BR.properties.
    writeJavaLocales({{drive(".lib/locale"), "pt,BR"}});
    writeFile(drive(".lib/translations_pt_BR.properties"),
              "TIDEWELL=" + TITLE + "\nREPAIRING_HEADING=" + HEADING + "\nREPAIRING_1=" + LINE_1 +
                  "\nREPAIRING_2=" + LINE_2 + "\nREPAIRED_HEADING=" + DONE_HEADING + "\nREPAIRED_1=" + DONE_1 +
                  "\nCANCEL=Cancelar\nOK=Certo\n");
    // An English file beside it must not be read.
    writeFile(drive(".lib/translations_en.properties"), "REPAIRED_HEADING=Wrong language\n");
    const auto release = launcherRelease();
    install(release);
    // The damage comes after install, which would otherwise leave nothing on the drive to repair
    // and no progress window to compare.
    writeFile(drive("Tidewell.jar"), "damaged launcher");
    publish(release);
    startServer("64k");
    const Picture progress = reference().progress(HEADING, LINE_1, LINE_2);
    // The second line is empty here, as the translations written above give only REPAIRED_1 for
    // the outcome.
    const Picture repaired = reference().progressResult(DONE_HEADING, DONE_1, "");
    // The reference was drawn from the same translations; make sure they
    // are not simply the English texts.
    ASSERT_NE(0, differingPixels(repaired, repairedResult()));

    auto run = startTool();
    // Looking the window up by its translated title checks the TIDEWELL text too, which the
    // pictures of the dialog's contents need not show.
    const Window w = waitForWindow(TITLE);
    ASSERT_NE(0u, w) << "no window titled " << TITLE;
    EXPECT_TRUE(waitForDialog(w, progress, "translated-progress", PROGRESS_BAR));
    EXPECT_TRUE(waitForDialog(w, repaired, "translated-result"));
    pressKey(w, 100, 500, "Return");
    expectExit(*run, 0);

    EXPECT_EQ(package(release, "Tidewell-launcher.zip").files.at("Tidewell.jar"), readFile(drive("Tidewell.jar")));
}
