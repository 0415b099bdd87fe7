<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sk_SK">
<context>
    <name>Autostart</name>
    <message>
        <source>The program&apos;s path or its working folder holds a control character that an autostart entry cannot hold.</source>
        <translation>Cesta k programu alebo jeho pracovný priečinok obsahuje riadiaci znak, ktorý položka automatického spustenia nemôže obsahovať.</translation>
    </message>
    <message>
        <source>The folder %1 cannot be made.</source>
        <translation>Priečinok %1 nie je možné vytvoriť.</translation>
    </message>
    <message>
        <source>%1 cannot be written: %2</source>
        <translation>%1 nie je možné zapísať: %2</translation>
    </message>
    <message>
        <source>%1 cannot be removed: %2</source>
        <translation>%1 nie je možné odstrániť: %2</translation>
    </message>
</context>
<context>
    <name>FileDownloader</name>
    <message>
        <source>Unable to load information about the file. Please try again.</source>
        <translation>Informácie o súbore sa nepodarilo načítať. Skúste to prosím znova.</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Chyba</translation>
    </message>
    <message>
        <source>Unable to load information about the file
(url %1), server communication error.
Please try again.</source>
        <translation>Informácie o súbore
(URL %1) sa nepodarilo načítať, chyba komunikácie so serverom.
Skúste to prosím znova.</translation>
    </message>
    <message>
        <source>Unable to load information about the file. Unknown url.</source>
        <translation>Informácie o súbore sa nepodarilo načítať. Neznáma adresa URL.</translation>
    </message>
    <message>
        <source>Unknown url</source>
        <translation>Neznáma adresa URL</translation>
    </message>
    <message>
        <source>Unable to load information about the file
(url %1), please check the url.</source>
        <translation>Informácie o súbore
(URL %1) sa nepodarilo načítať, skontrolujte prosím adresu URL.</translation>
    </message>
    <message>
        <source>You already are downloading a file with the same name.</source>
        <translation>Súbor s rovnakým názvom už sťahujete.</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Upozornenie</translation>
    </message>
    <message>
        <source>You already are downloading file
(%1) with the same name and path, do you wish to rename it?</source>
        <translation>Súbor
(%1) s rovnakým názvom a cestou už sťahujete, chcete ho premenovať?</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Premenovať</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Zrušiť</translation>
    </message>
    <message>
        <source>File size does not match downloaded content.</source>
        <translation>Veľkosť súboru nezodpovedá stiahnutým dátam.</translation>
    </message>
    <message>
        <source>Size of file %1 does not match downloaded content.
Download from the beginning?</source>
        <translation>Veľkosť súboru %1 nezodpovedá stiahnutým dátam.
Stiahnuť ho znova od začiatku?</translation>
    </message>
    <message>
        <source>Unable to remove file.</source>
        <translation>Súbor sa nepodarilo odstrániť.</translation>
    </message>
    <message>
        <source>Unable to remove file. The file may be in use.</source>
        <translation>Súbor sa nepodarilo odstrániť. Možno sa práve používa.</translation>
    </message>
    <message>
        <source>A file with the same name already exists on the disc.</source>
        <translation>Súbor s rovnakým názvom už na disku existuje.</translation>
    </message>
    <message>
        <source>A file named %1 already exists in the same location on your disc.</source>
        <translation>Súbor %1 už v rovnakom umiestnení na disku existuje.</translation>
    </message>
    <message>
        <source>Rewrite</source>
        <translation>Prepísať</translation>
    </message>
    <message>
        <source>Unable to create folder to save the file.</source>
        <translation>Priečinok na uloženie súboru sa nepodarilo vytvoriť.</translation>
    </message>
    <message>
        <source>Folder path (%1) does not exist and cannot be created.</source>
        <translation>Cesta k priečinku (%1) neexistuje a nedá sa vytvoriť.</translation>
    </message>
    <message>
        <source>Unable to save file %1.
%2</source>
        <translation>Súbor %1 sa nepodarilo uložiť.
%2</translation>
    </message>
    <message>
        <source>Insufficient credit to download file.</source>
        <translation>Na stiahnutie súboru nemáte dostatok kreditu.</translation>
    </message>
    <message>
        <source>Insufficient credit</source>
        <translation>Nedostatok kreditu</translation>
    </message>
    <message>
        <source>You do not have enough credit to download the file:
%1</source>
        <translation>Na stiahnutie súboru nemáte dostatok kreditu:
%1</translation>
    </message>
    <message>
        <source>Unexpected error during download occurred, error code %1 (HTTP %2).</source>
        <translation>Pri sťahovaní došlo k neočakávanej chybe, kód chyby %1 (HTTP %2).</translation>
    </message>
</context>
<context>
    <name>FileTransfer</name>
    <message>
        <source>In queue</source>
        <translation>Vo fronte</translation>
    </message>
    <message>
        <source>Loading information about the file.</source>
        <translation>Načítavanie informácií o súbore.</translation>
    </message>
</context>
<context>
    <name>FileUploader</name>
    <message>
        <source>File %1 does not exist or its size is zero.</source>
        <translation>Súbor %1 neexistuje alebo je prázdny.</translation>
    </message>
    <message>
        <source>Unable to open file %1. %2</source>
        <translation>Súbor %1 sa nepodarilo otvoriť. %2</translation>
    </message>
    <message>
        <source>Unexpected error occurred (code %1).</source>
        <translation>Došlo k neočakávanej chybe (kód %1).</translation>
    </message>
</context>
<context>
    <name>LoginDialog</name>
    <message>
        <source>Sign in</source>
        <translation>Prihlásiť sa</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>Používateľské meno</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Heslo</translation>
    </message>
    <message>
        <source>Sign in automatically</source>
        <translation>Prihlasovať automaticky</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Zrušiť</translation>
    </message>
    <message>
        <source>Blank field</source>
        <translation>Nevyplnené pole</translation>
    </message>
    <message>
        <source>Username and password required.</source>
        <translation>Vyplňte používateľské meno a heslo.</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Sign in user</source>
        <translation>Prihlásiť používateľa</translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation>Prihlásiť sa</translation>
    </message>
    <message>
        <source>Open price information page</source>
        <translation>Otvoriť stránku s cenníkom</translation>
    </message>
    <message>
        <source>Pricelist</source>
        <translation>Cenník</translation>
    </message>
    <message>
        <source>Load files from links</source>
        <translation>Načítať súbory z odkazov</translation>
    </message>
    <message>
        <source>Links</source>
        <translation>Odkazy</translation>
    </message>
    <message>
        <source>Application settings</source>
        <translation>Nastavenia aplikácie</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Nastavenia</translation>
    </message>
    <message>
        <source>Open help page</source>
        <translation>Otvoriť stránku pomocníka</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Pomocník</translation>
    </message>
    <message>
        <source>Quit application</source>
        <translation>Ukončiť aplikáciu</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Ukončiť</translation>
    </message>
    <message>
        <source>Search millions of files...</source>
        <translation>Hľadať medzi miliónmi súborov...</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Hľadať</translation>
    </message>
    <message>
        <source>Downloaded files</source>
        <translation>Stiahnuté súbory</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Spustiť</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pozastaviť</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Zastaviť</translation>
    </message>
    <message>
        <source>Move up</source>
        <translation>Posunúť nahor</translation>
    </message>
    <message>
        <source>Move down</source>
        <translation>Posunúť nadol</translation>
    </message>
    <message>
        <source>Limit:</source>
        <translation>Limit:</translation>
    </message>
    <message>
        <source>Limit downloading speed</source>
        <translation>Obmedziť rýchlosť sťahovania</translation>
    </message>
    <message>
        <source>Unlimited</source>
        <translation>Bez obmedzenia</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Odobrať</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Stav</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Názov</translation>
    </message>
    <message>
        <source>Total size</source>
        <translation>Veľkosť</translation>
    </message>
    <message>
        <source>Downloaded</source>
        <translation>Stiahnuté</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>Priebeh</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>Rýchlosť</translation>
    </message>
    <message>
        <source>ETA</source>
        <translation>Zostáva</translation>
    </message>
    <message>
        <source>File path</source>
        <translation>Cesta k súboru</translation>
    </message>
    <message>
        <source>Url</source>
        <translation>URL</translation>
    </message>
    <message>
        <source>Uploaded files</source>
        <translation>Nahrané súbory</translation>
    </message>
    <message>
        <source>Choose files</source>
        <translation>Vybrať súbory</translation>
    </message>
    <message>
        <source>Uploaded</source>
        <translation>Nahrané</translation>
    </message>
    <message>
        <source>New url</source>
        <translation>Nová URL</translation>
    </message>
    <message>
        <source>Search results</source>
        <translation>Výsledky hľadania</translation>
    </message>
    <message>
        <source>Add selected for download</source>
        <translation>Pridať vybrané na stiahnutie</translation>
    </message>
    <message>
        <source>List</source>
        <translation>Zoznam</translation>
    </message>
    <message>
        <source>Thumbnails</source>
        <translation>Náhľady</translation>
    </message>
    <message>
        <source>Type</source>
        <translation>Typ</translation>
    </message>
    <message>
        <source>Choose type of searched files</source>
        <translation>Vyberte typ hľadaných súborov</translation>
    </message>
    <message>
        <source>All</source>
        <translation>Všetko</translation>
    </message>
    <message>
        <source>Video</source>
        <translation>Video</translation>
    </message>
    <message>
        <source>Audio</source>
        <translation>Zvuk</translation>
    </message>
    <message>
        <source>Archives</source>
        <translation>Archívy</translation>
    </message>
    <message>
        <source>Images</source>
        <translation>Obrázky</translation>
    </message>
    <message>
        <source>Results per page</source>
        <translation>Počet na stránku</translation>
    </message>
    <message>
        <source>Previous page</source>
        <translation>Predchádzajúca stránka</translation>
    </message>
    <message>
        <source>Jump to page</source>
        <translation>Prejsť na stránku</translation>
    </message>
    <message>
        <source>Go</source>
        <translation>Prejsť</translation>
    </message>
    <message>
        <source>Next page</source>
        <translation>Ďalšia stránka</translation>
    </message>
    <message>
        <source>Search in progress...</source>
        <translation>Prebieha hľadanie...</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Veľkosť</translation>
    </message>
    <message>
        <source>Length</source>
        <translation>Dĺžka</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>Účet</translation>
    </message>
    <message>
        <source>Tools</source>
        <translation>Nástroje</translation>
    </message>
    <message>
        <source>About Brivantel</source>
        <translation>O aplikácii Brivantel</translation>
    </message>
    <message>
        <source>User: &lt;b&gt;%1&lt;/b&gt;&amp;nbsp;&amp;nbsp;&amp;nbsp;&amp;nbsp;&amp;nbsp;&amp;nbsp;Credit: %2</source>
        <translation>Používateľ: &lt;b&gt;%1&lt;/b&gt;&amp;nbsp;&amp;nbsp;&amp;nbsp;&amp;nbsp;&amp;nbsp;&amp;nbsp;Kredit: %2</translation>
    </message>
    <message>
        <source>Signing</source>
        <translation>Prihlasovanie</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Upozornenie</translation>
    </message>
    <message>
        <source>Files upload to server in progress. All data sent will be lost.
Do you really wish to shut down the application?</source>
        <translation>Prebieha nahrávanie súborov na server. Všetky doteraz nahrané dáta sa stratia.
Naozaj chcete aplikáciu ukončiť?</translation>
    </message>
    <message>
        <source>Not signed in</source>
        <translation>Neprihlásený</translation>
    </message>
    <message>
        <source>Download: %1&amp;nbsp;&amp;nbsp;&amp;nbsp;&amp;nbsp;Upload: %2</source>
        <translation>Sťahovanie: %1&amp;nbsp;&amp;nbsp;&amp;nbsp;&amp;nbsp;Nahrávanie: %2</translation>
    </message>
    <message>
        <source>Downloaded files (%1)</source>
        <translation>Stiahnuté súbory (%1)</translation>
    </message>
    <message>
        <source>Uploaded files (%1)</source>
        <translation>Nahrané súbory (%1)</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Chyba</translation>
    </message>
    <message>
        <source>Uploaded files already include file
%1.</source>
        <translation>Medzi nahranými súbormi už je súbor
%1.</translation>
    </message>
    <message>
        <source>Minimized</source>
        <translation>Minimalizované</translation>
    </message>
    <message>
        <source>Brivantel v%1 now running in background.</source>
        <translation>Brivantel v%1 teraz beží na pozadí.</translation>
    </message>
    <message>
        <source>All %1Images %2Audio %3Video %4Archives %5</source>
        <translation>Všetko %1Obrázky %2Zvuk %3Video %4Archívy %5</translation>
    </message>
    <message>
        <source>Do you really wish to end downloading file
%1 ?
Download resuming will not be possible.</source>
        <translation>Naozaj chcete ukončiť sťahovanie súboru
%1 ?
Sťahovanie nebude možné obnoviť.</translation>
    </message>
    <message>
        <source>Do you really wish to cancel uploading file
%1 ?
All data sent will be lost.</source>
        <translation>Naozaj chcete zrušiť nahrávanie súboru
%1 ?
Všetky nahrané dáta sa stratia.</translation>
    </message>
    <message>
        <source>File %1
is being uploaded to server, all data sent will be lost. Remove anyway?</source>
        <translation>Súbor %1
sa práve nahráva na server, všetky nahrané dáta sa stratia. Napriek tomu odobrať?</translation>
    </message>
    <message>
        <source>Insufficient credit</source>
        <translation>Nedostatok kreditu</translation>
    </message>
    <message>
        <source>Some files could not be downloaded due to insufficient credit</source>
        <translation>Niektoré súbory nebolo možné stiahnuť pre nedostatok kreditu</translation>
    </message>
    <message>
        <source>File downloaded</source>
        <translation>Súbor stiahnutý</translation>
    </message>
    <message>
        <source>File %1
downloaded successfully.</source>
        <translation>Súbor %1
bol úspešne stiahnutý.</translation>
    </message>
    <message>
        <source>File sent</source>
        <translation>Súbor nahraný</translation>
    </message>
    <message>
        <source>File %1
uploaded to server successfully.</source>
        <translation>Súbor %1
bol úspešne nahraný na server.</translation>
    </message>
    <message>
        <source>Shut down computer after completion</source>
        <translation>Po dokončení vypnúť počítač</translation>
    </message>
    <message>
        <source>Put computer to sleep after completion</source>
        <translation>Po dokončení uspať počítač</translation>
    </message>
    <message>
        <source>Hibernate computer after completion</source>
        <translation>Po dokončení prepnúť počítač do režimu hibernácie</translation>
    </message>
    <message>
        <source>Shutdown</source>
        <translation>Vypnúť</translation>
    </message>
    <message>
        <source>Sleep</source>
        <translation>Uspať</translation>
    </message>
    <message>
        <source>Hibernate</source>
        <translation>Hibernovať</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Error</source>
        <translation>Chyba</translation>
    </message>
    <message>
        <source>Brivantel has already launched.</source>
        <translation>Brivantel je už spustený.</translation>
    </message>
</context>
<context>
    <name>QPlatformTheme</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Uložiť</translation>
    </message>
    <message>
        <source>Save All</source>
        <translation>Uložiť všetko</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Otvoriť</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>Án&amp;o</translation>
    </message>
    <message>
        <source>Yes to &amp;All</source>
        <translation>Áno &amp;všetkým</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>&amp;Nie</translation>
    </message>
    <message>
        <source>N&amp;o to All</source>
        <translation>N&amp;ie všetkým</translation>
    </message>
    <message>
        <source>Abort</source>
        <translation>Prerušiť</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Skúsiť znova</translation>
    </message>
    <message>
        <source>Ignore</source>
        <translation>Ignorovať</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Zavrieť</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Zrušiť</translation>
    </message>
    <message>
        <source>Discard</source>
        <translation>Zahodiť</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Pomocník</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Použiť</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Obnoviť</translation>
    </message>
    <message>
        <source>Restore Defaults</source>
        <translation>Obnoviť predvolené</translation>
    </message>
</context>
<context>
    <name>SearchManager</name>
    <message>
        <source>Text too short</source>
        <translation>Príliš krátky text</translation>
    </message>
    <message>
        <source>Your search query must have at least three characters.</source>
        <translation>Hľadaný výraz musí mať aspoň tri znaky.</translation>
    </message>
    <message>
        <source>Search in progress...</source>
        <translation>Prebieha hľadanie...</translation>
    </message>
    <message>
        <source>No files match your query</source>
        <translation>Hľadanému výrazu nezodpovedajú žiadne súbory</translation>
    </message>
    <message>
        <source>Search results (%1)</source>
        <translation>Výsledky hľadania (%1)</translation>
    </message>
</context>
<context>
    <name>ServerApi</name>
    <message>
        <source>Error</source>
        <translation>Chyba</translation>
    </message>
    <message>
        <source>Signing in failed, server communication error.
Please try again.</source>
        <translation>Prihlásenie zlyhalo, chyba komunikácie so serverom.
Skúste to prosím znova.</translation>
    </message>
    <message>
        <source>Unable to load search results, server communication error.
Please try again.</source>
        <translation>Výsledky hľadania sa nepodarilo načítať, chyba komunikácie so serverom.
Skúste to prosím znova.</translation>
    </message>
    <message>
        <source>Signing in not successful</source>
        <translation>Prihlásenie sa nepodarilo</translation>
    </message>
    <message>
        <source>Incorrect username or password.</source>
        <translation>Nesprávne používateľské meno alebo heslo.</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>Settings</source>
        <translation>Nastavenia</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Všeobecné</translation>
    </message>
    <message>
        <source>Launch during start-up</source>
        <translation>Spúšťať pri štarte systému</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Jazyk:</translation>
    </message>
    <message>
        <source>Downloads</source>
        <translation>Sťahovanie</translation>
    </message>
    <message>
        <source>Automatically start downloading after adding</source>
        <translation>Po pridaní automaticky začínať sťahovanie</translation>
    </message>
    <message>
        <source>Delete line automatically after downloading the file successfully</source>
        <translation>Po úspešnom stiahnutí súboru automaticky odstraňovať riadok</translation>
    </message>
    <message>
        <source>Inform about successful file download in the notification area</source>
        <translation>Informovať o úspešnom stiahnutí súboru v oblasti oznámení</translation>
    </message>
    <message>
        <source>Warn me before cancelling download</source>
        <translation>Upozorňovať pred zrušením sťahovania</translation>
    </message>
    <message>
        <source>Number of simultaneous downloads</source>
        <translation>Počet súčasných sťahovaní</translation>
    </message>
    <message>
        <source>Folder for saving downloaded files:</source>
        <translation>Priečinok na ukladanie stiahnutých súborov:</translation>
    </message>
    <message>
        <source>Choose folder</source>
        <translation>Vybrať priečinok</translation>
    </message>
    <message>
        <source>Uploads</source>
        <translation>Nahrávanie</translation>
    </message>
    <message>
        <source>Automatically start uploading after adding</source>
        <translation>Po pridaní automaticky začínať nahrávanie</translation>
    </message>
    <message>
        <source>Delete line automatically after uploading the file successfully</source>
        <translation>Po úspešnom nahraní súboru automaticky odstraňovať riadok</translation>
    </message>
    <message>
        <source>Inform about successful file upload in the notification area</source>
        <translation>Informovať o úspešnom nahraní súboru v oblasti oznámení</translation>
    </message>
    <message>
        <source>Warn me before cancelling upload</source>
        <translation>Upozorňovať pred zrušením nahrávania</translation>
    </message>
    <message>
        <source>Launching during start-up could not be switched on.</source>
        <translation>Spúšťanie pri štarte systému sa nepodarilo zapnúť.</translation>
    </message>
    <message>
        <source>Launching during start-up could not be switched off.</source>
        <translation>Spúšťanie pri štarte systému sa nepodarilo vypnúť.</translation>
    </message>
    <message>
        <source>The settings could not be saved in config.db.</source>
        <translation>Nastavenia sa nepodarilo uložiť do config.db.</translation>
    </message>
    <message>
        <source>The language could not be saved in %1; the next start will use the language saved before.</source>
        <translation>Jazyk sa nepodarilo uložiť do %1; pri ďalšom spustení sa použije predtým uložený jazyk.</translation>
    </message>
</context>
<context>
    <name>ShutdownDialog</name>
    <message>
        <source>Shutdown</source>
        <translation>Vypnúť</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Zrušiť</translation>
    </message>
    <message>
        <source>The system will shut down in &lt;b&gt;%1&lt;/b&gt; seconds.</source>
        <translation>Systém sa vypne o &lt;b&gt;%1&lt;/b&gt; s.</translation>
    </message>
    <message>
        <source>Sleep</source>
        <translation>Uspať</translation>
    </message>
    <message>
        <source>Hibernate</source>
        <translation>Hibernovať</translation>
    </message>
    <message>
        <source>The system will be put to sleep in &lt;b&gt;%1&lt;/b&gt; seconds.</source>
        <translation>Systém bude uspaný o &lt;b&gt;%1&lt;/b&gt; s.</translation>
    </message>
    <message>
        <source>The system will hibernate in &lt;b&gt;%1&lt;/b&gt; seconds.</source>
        <translation>Systém prejde do režimu hibernácie o &lt;b&gt;%1&lt;/b&gt; s.</translation>
    </message>
    <message>
        <source>Shutdown failed</source>
        <translation>Vypnutie zlyhalo</translation>
    </message>
    <message>
        <source>Unable to shut down the computer</source>
        <translation>Počítač nie je možné vypnúť</translation>
    </message>
    <message>
        <source>Putting to sleep failed</source>
        <translation>Uspanie zlyhalo</translation>
    </message>
    <message>
        <source>Unable putting the computer to sleep</source>
        <translation>Počítač nie je možné uspať</translation>
    </message>
    <message>
        <source>Hibernation failed</source>
        <translation>Hibernácia zlyhala</translation>
    </message>
    <message>
        <source>Unable to hibernate the computer</source>
        <translation>Počítač nie je možné prepnúť do režimu hibernácie</translation>
    </message>
</context>
<context>
    <name>StoreStart</name>
    <message>
        <source>Changes not kept</source>
        <translation>Zmeny sa neuložia</translation>
    </message>
    <message>
        <source>config.db cannot be written. The stored lists and settings are shown, but changes made now cannot be kept in config.db.

config.db is here: %1</source>
        <translation>Do súboru config.db nemožno zapisovať. Uložené zoznamy a nastavenia sa zobrazia, ale zmeny vykonané teraz nemožno do config.db uložiť.

Súbor config.db je tu: %1</translation>
    </message>
    <message>
        <source>config.db in use</source>
        <translation>Súbor config.db sa používa</translation>
    </message>
    <message>
        <source>config.db is in use by another program, so the stored lists and settings cannot be read now.

Retry, or continue without the stored lists and settings? Without them, nothing of this session is kept in config.db.

config.db is here: %1</source>
        <translation>Súbor config.db používa iný program, preto uložené zoznamy a nastavenia teraz nemožno načítať.

Skúsiť znova, alebo pokračovať bez uložených zoznamov a nastavení? Bez nich sa z tohto spustenia do config.db nič neuloží.

Súbor config.db je tu: %1</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Skúsiť znova</translation>
    </message>
    <message>
        <source>Continue without them</source>
        <translation>Pokračovať bez nich</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Chyba</translation>
    </message>
    <message>
        <source>config.db cannot be opened. The stored lists and settings are not shown, and changes made now are not kept.

config.db is here: %1</source>
        <translation>Súbor config.db nemožno otvoriť. Uložené zoznamy a nastavenia sa nezobrazia a zmeny vykonané teraz sa neuložia.

Súbor config.db je tu: %1</translation>
    </message>
</context>
<context>
    <name>aboutDialog</name>
    <message>
        <source>About Brivantel</source>
        <translation>O aplikácii Brivantel</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Verzia</translation>
    </message>
</context>
<context>
    <name>pasteDialog</name>
    <message>
        <source>Load links</source>
        <translation>Načítať odkazy</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Zrušiť</translation>
    </message>
</context>
</TS>
