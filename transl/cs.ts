<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="cs_CZ">
<context>
    <name>Autostart</name>
    <message>
        <source>The program&apos;s path or its working folder holds a control character that an autostart entry cannot hold.</source>
        <translation>Cesta k programu nebo jeho pracovní složka obsahuje řídicí znak, který položka automatického spuštění nemůže obsahovat.</translation>
    </message>
    <message>
        <source>The folder %1 cannot be made.</source>
        <translation>Složku %1 nelze vytvořit.</translation>
    </message>
    <message>
        <source>%1 cannot be written: %2</source>
        <translation>%1 nelze zapsat: %2</translation>
    </message>
    <message>
        <source>%1 cannot be removed: %2</source>
        <translation>%1 nelze odstranit: %2</translation>
    </message>
</context>
<context>
    <name>FileDownloader</name>
    <message>
        <source>Unable to load information about the file. Please try again.</source>
        <translation>Informace o souboru se nepodařilo načíst. Zkuste to prosím znovu.</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Chyba</translation>
    </message>
    <message>
        <source>Unable to load information about the file
(url %1), server communication error.
Please try again.</source>
        <translation>Informace o souboru
(URL %1) se nepodařilo načíst, chyba komunikace se serverem.
Zkuste to prosím znovu.</translation>
    </message>
    <message>
        <source>Unable to load information about the file. Unknown url.</source>
        <translation>Informace o souboru se nepodařilo načíst. Neznámá adresa URL.</translation>
    </message>
    <message>
        <source>Unknown url</source>
        <translation>Neznámá adresa URL</translation>
    </message>
    <message>
        <source>Unable to load information about the file
(url %1), please check the url.</source>
        <translation>Informace o souboru
(URL %1) se nepodařilo načíst, zkontrolujte prosím adresu URL.</translation>
    </message>
    <message>
        <source>You already are downloading a file with the same name.</source>
        <translation>Soubor se stejným názvem už stahujete.</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Upozornění</translation>
    </message>
    <message>
        <source>You already are downloading file
(%1) with the same name and path, do you wish to rename it?</source>
        <translation>Soubor
(%1) se stejným názvem a cestou už stahujete, chcete ho přejmenovat?</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Přejmenovat</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Zrušit</translation>
    </message>
    <message>
        <source>File size does not match downloaded content.</source>
        <translation>Velikost souboru neodpovídá staženým datům.</translation>
    </message>
    <message>
        <source>Size of file %1 does not match downloaded content.
Download from the beginning?</source>
        <translation>Velikost souboru %1 neodpovídá staženým datům.
Stáhnout ho znovu od začátku?</translation>
    </message>
    <message>
        <source>Unable to remove file.</source>
        <translation>Soubor se nepodařilo odstranit.</translation>
    </message>
    <message>
        <source>Unable to remove file. The file may be in use.</source>
        <translation>Soubor se nepodařilo odstranit. Možná je právě používán.</translation>
    </message>
    <message>
        <source>A file with the same name already exists on the disc.</source>
        <translation>Soubor se stejným názvem už na disku existuje.</translation>
    </message>
    <message>
        <source>A file named %1 already exists in the same location on your disc.</source>
        <translation>Soubor %1 už ve stejném umístění na disku existuje.</translation>
    </message>
    <message>
        <source>Rewrite</source>
        <translation>Přepsat</translation>
    </message>
    <message>
        <source>Unable to create folder to save the file.</source>
        <translation>Složku pro uložení souboru se nepodařilo vytvořit.</translation>
    </message>
    <message>
        <source>Folder path (%1) does not exist and cannot be created.</source>
        <translation>Cesta ke složce (%1) neexistuje a nelze ji vytvořit.</translation>
    </message>
    <message>
        <source>Unable to save file %1.
%2</source>
        <translation>Soubor %1 se nepodařilo uložit.
%2</translation>
    </message>
    <message>
        <source>Insufficient credit to download file.</source>
        <translation>Na stažení souboru nemáte dostatek kreditu.</translation>
    </message>
    <message>
        <source>Insufficient credit</source>
        <translation>Nedostatek kreditu</translation>
    </message>
    <message>
        <source>You do not have enough credit to download the file:
%1</source>
        <translation>Na stažení souboru nemáte dostatek kreditu:
%1</translation>
    </message>
    <message>
        <source>Unexpected error during download occurred, error code %1 (HTTP %2).</source>
        <translation>Při stahování došlo k neočekávané chybě, kód chyby %1 (HTTP %2).</translation>
    </message>
</context>
<context>
    <name>FileTransfer</name>
    <message>
        <source>In queue</source>
        <translation>Ve frontě</translation>
    </message>
    <message>
        <source>Loading information about the file.</source>
        <translation>Načítání informací o souboru.</translation>
    </message>
</context>
<context>
    <name>FileUploader</name>
    <message>
        <source>File %1 does not exist or its size is zero.</source>
        <translation>Soubor %1 neexistuje nebo je prázdný.</translation>
    </message>
    <message>
        <source>Unable to open file %1. %2</source>
        <translation>Soubor %1 se nepodařilo otevřít. %2</translation>
    </message>
    <message>
        <source>Unexpected error occurred (code %1).</source>
        <translation>Došlo k neočekávané chybě (kód %1).</translation>
    </message>
</context>
<context>
    <name>LoginDialog</name>
    <message>
        <source>Sign in</source>
        <translation>Přihlásit se</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>Uživatelské jméno</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Heslo</translation>
    </message>
    <message>
        <source>Sign in automatically</source>
        <translation>Přihlašovat automaticky</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Zrušit</translation>
    </message>
    <message>
        <source>Blank field</source>
        <translation>Nevyplněné pole</translation>
    </message>
    <message>
        <source>Username and password required.</source>
        <translation>Vyplňte uživatelské jméno a heslo.</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Sign in user</source>
        <translation>Přihlásit uživatele</translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation>Přihlásit se</translation>
    </message>
    <message>
        <source>Open price information page</source>
        <translation>Otevřít stránku s ceníkem</translation>
    </message>
    <message>
        <source>Pricelist</source>
        <translation>Ceník</translation>
    </message>
    <message>
        <source>Load files from links</source>
        <translation>Načíst soubory z odkazů</translation>
    </message>
    <message>
        <source>Links</source>
        <translation>Odkazy</translation>
    </message>
    <message>
        <source>Application settings</source>
        <translation>Nastavení aplikace</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Nastavení</translation>
    </message>
    <message>
        <source>Open help page</source>
        <translation>Otevřít stránku nápovědy</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Nápověda</translation>
    </message>
    <message>
        <source>Quit application</source>
        <translation>Ukončit aplikaci</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Ukončit</translation>
    </message>
    <message>
        <source>Search millions of files...</source>
        <translation>Hledat mezi miliony souborů...</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Hledat</translation>
    </message>
    <message>
        <source>Downloaded files</source>
        <translation>Stažené soubory</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Spustit</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pozastavit</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Zastavit</translation>
    </message>
    <message>
        <source>Move up</source>
        <translation>Posunout nahoru</translation>
    </message>
    <message>
        <source>Move down</source>
        <translation>Posunout dolů</translation>
    </message>
    <message>
        <source>Limit:</source>
        <translation>Limit:</translation>
    </message>
    <message>
        <source>Limit downloading speed</source>
        <translation>Omezit rychlost stahování</translation>
    </message>
    <message>
        <source>Unlimited</source>
        <translation>Neomezeno</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Odebrat</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Stav</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Název</translation>
    </message>
    <message>
        <source>Total size</source>
        <translation>Velikost</translation>
    </message>
    <message>
        <source>Downloaded</source>
        <translation>Staženo</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>Průběh</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>Rychlost</translation>
    </message>
    <message>
        <source>ETA</source>
        <translation>Zbývá</translation>
    </message>
    <message>
        <source>File path</source>
        <translation>Cesta k souboru</translation>
    </message>
    <message>
        <source>Url</source>
        <translation>URL</translation>
    </message>
    <message>
        <source>Uploaded files</source>
        <translation>Nahrané soubory</translation>
    </message>
    <message>
        <source>Choose files</source>
        <translation>Vybrat soubory</translation>
    </message>
    <message>
        <source>Uploaded</source>
        <translation>Nahráno</translation>
    </message>
    <message>
        <source>New url</source>
        <translation>Nová URL</translation>
    </message>
    <message>
        <source>Search results</source>
        <translation>Výsledky hledání</translation>
    </message>
    <message>
        <source>Add selected for download</source>
        <translation>Přidat vybrané ke stažení</translation>
    </message>
    <message>
        <source>List</source>
        <translation>Seznam</translation>
    </message>
    <message>
        <source>Thumbnails</source>
        <translation>Náhledy</translation>
    </message>
    <message>
        <source>Type</source>
        <translation>Typ</translation>
    </message>
    <message>
        <source>Choose type of searched files</source>
        <translation>Vyberte typ hledaných souborů</translation>
    </message>
    <message>
        <source>All</source>
        <translation>Vše</translation>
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
        <translation>Archivy</translation>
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
        <translation>Předchozí stránka</translation>
    </message>
    <message>
        <source>Jump to page</source>
        <translation>Přejít na stránku</translation>
    </message>
    <message>
        <source>Go</source>
        <translation>Přejít</translation>
    </message>
    <message>
        <source>Next page</source>
        <translation>Další stránka</translation>
    </message>
    <message>
        <source>Search in progress...</source>
        <translation>Probíhá hledání...</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Velikost</translation>
    </message>
    <message>
        <source>Length</source>
        <translation>Délka</translation>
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
        <translation>O aplikaci Brivantel</translation>
    </message>
    <message>
        <source>User: &lt;b&gt;%1&lt;/b&gt;&amp;nbsp;&amp;nbsp;&amp;nbsp;&amp;nbsp;&amp;nbsp;&amp;nbsp;Credit: %2</source>
        <translation>Uživatel: &lt;b&gt;%1&lt;/b&gt;&amp;nbsp;&amp;nbsp;&amp;nbsp;&amp;nbsp;&amp;nbsp;&amp;nbsp;Kredit: %2</translation>
    </message>
    <message>
        <source>Signing</source>
        <translation>Přihlašování</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Upozornění</translation>
    </message>
    <message>
        <source>Files upload to server in progress. All data sent will be lost.
Do you really wish to shut down the application?</source>
        <translation>Probíhá nahrávání souborů na server. Všechna dosud nahraná data budou ztracena.
Opravdu chcete aplikaci ukončit?</translation>
    </message>
    <message>
        <source>Not signed in</source>
        <translation>Nepřihlášen</translation>
    </message>
    <message>
        <source>Download: %1&amp;nbsp;&amp;nbsp;&amp;nbsp;&amp;nbsp;Upload: %2</source>
        <translation>Stahování: %1&amp;nbsp;&amp;nbsp;&amp;nbsp;&amp;nbsp;Nahrávání: %2</translation>
    </message>
    <message>
        <source>Downloaded files (%1)</source>
        <translation>Stažené soubory (%1)</translation>
    </message>
    <message>
        <source>Uploaded files (%1)</source>
        <translation>Nahrané soubory (%1)</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Chyba</translation>
    </message>
    <message>
        <source>Uploaded files already include file
%1.</source>
        <translation>Mezi nahranými soubory už je soubor
%1.</translation>
    </message>
    <message>
        <source>Minimized</source>
        <translation>Minimalizováno</translation>
    </message>
    <message>
        <source>Brivantel v%1 now running in background.</source>
        <translation>Brivantel v%1 nyní běží na pozadí.</translation>
    </message>
    <message>
        <source>All %1Images %2Audio %3Video %4Archives %5</source>
        <translation>Vše %1Obrázky %2Zvuk %3Video %4Archivy %5</translation>
    </message>
    <message>
        <source>Do you really wish to end downloading file
%1 ?
Download resuming will not be possible.</source>
        <translation>Opravdu chcete ukončit stahování souboru
%1 ?
Stahování nebude možné obnovit.</translation>
    </message>
    <message>
        <source>Do you really wish to cancel uploading file
%1 ?
All data sent will be lost.</source>
        <translation>Opravdu chcete zrušit nahrávání souboru
%1 ?
Všechna nahraná data budou ztracena.</translation>
    </message>
    <message>
        <source>File %1
is being uploaded to server, all data sent will be lost. Remove anyway?</source>
        <translation>Soubor %1
se právě nahrává na server, všechna nahraná data budou ztracena. Přesto odebrat?</translation>
    </message>
    <message>
        <source>Insufficient credit</source>
        <translation>Nedostatek kreditu</translation>
    </message>
    <message>
        <source>Some files could not be downloaded due to insufficient credit</source>
        <translation>Některé soubory nebylo možné stáhnout kvůli nedostatku kreditu</translation>
    </message>
    <message>
        <source>File downloaded</source>
        <translation>Soubor stažen</translation>
    </message>
    <message>
        <source>File %1
downloaded successfully.</source>
        <translation>Soubor %1
byl úspěšně stažen.</translation>
    </message>
    <message>
        <source>File sent</source>
        <translation>Soubor nahrán</translation>
    </message>
    <message>
        <source>File %1
uploaded to server successfully.</source>
        <translation>Soubor %1
byl úspěšně nahrán na server.</translation>
    </message>
    <message>
        <source>Shut down computer after completion</source>
        <translation>Po dokončení vypnout počítač</translation>
    </message>
    <message>
        <source>Put computer to sleep after completion</source>
        <translation>Po dokončení uspat počítač</translation>
    </message>
    <message>
        <source>Hibernate computer after completion</source>
        <translation>Po dokončení přepnout počítač do režimu hibernace</translation>
    </message>
    <message>
        <source>Shutdown</source>
        <translation>Vypnout</translation>
    </message>
    <message>
        <source>Sleep</source>
        <translation>Uspat</translation>
    </message>
    <message>
        <source>Hibernate</source>
        <translation>Hibernovat</translation>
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
        <translation>Brivantel je již spuštěn.</translation>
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
        <translation>Uložit</translation>
    </message>
    <message>
        <source>Save All</source>
        <translation>Uložit vše</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Otevřít</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>&amp;Ano</translation>
    </message>
    <message>
        <source>Yes to &amp;All</source>
        <translation>Ano &amp;všem</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>&amp;Ne</translation>
    </message>
    <message>
        <source>N&amp;o to All</source>
        <translation>N&amp;e všem</translation>
    </message>
    <message>
        <source>Abort</source>
        <translation>Přerušit</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Zkusit znovu</translation>
    </message>
    <message>
        <source>Ignore</source>
        <translation>Ignorovat</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Zavřít</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Zrušit</translation>
    </message>
    <message>
        <source>Discard</source>
        <translation>Zahodit</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Nápověda</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Použít</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Obnovit</translation>
    </message>
    <message>
        <source>Restore Defaults</source>
        <translation>Obnovit výchozí</translation>
    </message>
</context>
<context>
    <name>SearchManager</name>
    <message>
        <source>Text too short</source>
        <translation>Příliš krátký text</translation>
    </message>
    <message>
        <source>Your search query must have at least three characters.</source>
        <translation>Hledaný výraz musí mít alespoň tři znaky.</translation>
    </message>
    <message>
        <source>Search in progress...</source>
        <translation>Probíhá hledání...</translation>
    </message>
    <message>
        <source>No files match your query</source>
        <translation>Hledanému výrazu neodpovídají žádné soubory</translation>
    </message>
    <message>
        <source>Search results (%1)</source>
        <translation>Výsledky hledání (%1)</translation>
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
        <translation>Přihlášení se nezdařilo, chyba komunikace se serverem.
Zkuste to prosím znovu.</translation>
    </message>
    <message>
        <source>Unable to load search results, server communication error.
Please try again.</source>
        <translation>Výsledky hledání se nepodařilo načíst, chyba komunikace se serverem.
Zkuste to prosím znovu.</translation>
    </message>
    <message>
        <source>Signing in not successful</source>
        <translation>Přihlášení se nezdařilo</translation>
    </message>
    <message>
        <source>Incorrect username or password.</source>
        <translation>Nesprávné uživatelské jméno nebo heslo.</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>Settings</source>
        <translation>Nastavení</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Obecné</translation>
    </message>
    <message>
        <source>Launch during start-up</source>
        <translation>Spouštět při startu systému</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Jazyk:</translation>
    </message>
    <message>
        <source>Downloads</source>
        <translation>Stahování</translation>
    </message>
    <message>
        <source>Automatically start downloading after adding</source>
        <translation>Po přidání automaticky zahajovat stahování</translation>
    </message>
    <message>
        <source>Delete line automatically after downloading the file successfully</source>
        <translation>Po úspěšném stažení souboru automaticky odstraňovat řádek</translation>
    </message>
    <message>
        <source>Inform about successful file download in the notification area</source>
        <translation>Informovat o úspěšném stažení souboru v oznamovací oblasti</translation>
    </message>
    <message>
        <source>Warn me before cancelling download</source>
        <translation>Varovat před zrušením stahování</translation>
    </message>
    <message>
        <source>Number of simultaneous downloads</source>
        <translation>Počet současných stahování</translation>
    </message>
    <message>
        <source>Folder for saving downloaded files:</source>
        <translation>Složka pro ukládání stažených souborů:</translation>
    </message>
    <message>
        <source>Choose folder</source>
        <translation>Vybrat složku</translation>
    </message>
    <message>
        <source>Uploads</source>
        <translation>Nahrávání</translation>
    </message>
    <message>
        <source>Automatically start uploading after adding</source>
        <translation>Po přidání automaticky zahajovat nahrávání</translation>
    </message>
    <message>
        <source>Delete line automatically after uploading the file successfully</source>
        <translation>Po úspěšném nahrání souboru automaticky odstraňovat řádek</translation>
    </message>
    <message>
        <source>Inform about successful file upload in the notification area</source>
        <translation>Informovat o úspěšném nahrání souboru v oznamovací oblasti</translation>
    </message>
    <message>
        <source>Warn me before cancelling upload</source>
        <translation>Varovat před zrušením nahrávání</translation>
    </message>
    <message>
        <source>Launching during start-up could not be switched on.</source>
        <translation>Spouštění při startu systému se nepodařilo zapnout.</translation>
    </message>
    <message>
        <source>Launching during start-up could not be switched off.</source>
        <translation>Spouštění při startu systému se nepodařilo vypnout.</translation>
    </message>
    <message>
        <source>The settings could not be saved in config.db.</source>
        <translation>Nastavení se nepodařilo uložit do config.db.</translation>
    </message>
    <message>
        <source>The language could not be saved in %1; the next start will use the language saved before.</source>
        <translation>Jazyk se nepodařilo uložit do %1; při příštím spuštění se použije dříve uložený jazyk.</translation>
    </message>
</context>
<context>
    <name>ShutdownDialog</name>
    <message>
        <source>Shutdown</source>
        <translation>Vypnout</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Zrušit</translation>
    </message>
    <message>
        <source>The system will shut down in &lt;b&gt;%1&lt;/b&gt; seconds.</source>
        <translation>Systém se vypne za &lt;b&gt;%1&lt;/b&gt; s.</translation>
    </message>
    <message>
        <source>Sleep</source>
        <translation>Uspat</translation>
    </message>
    <message>
        <source>Hibernate</source>
        <translation>Hibernovat</translation>
    </message>
    <message>
        <source>The system will be put to sleep in &lt;b&gt;%1&lt;/b&gt; seconds.</source>
        <translation>Systém bude uspán za &lt;b&gt;%1&lt;/b&gt; s.</translation>
    </message>
    <message>
        <source>The system will hibernate in &lt;b&gt;%1&lt;/b&gt; seconds.</source>
        <translation>Systém přejde do režimu hibernace za &lt;b&gt;%1&lt;/b&gt; s.</translation>
    </message>
    <message>
        <source>Shutdown failed</source>
        <translation>Vypnutí selhalo</translation>
    </message>
    <message>
        <source>Unable to shut down the computer</source>
        <translation>Počítač nelze vypnout</translation>
    </message>
    <message>
        <source>Putting to sleep failed</source>
        <translation>Uspání selhalo</translation>
    </message>
    <message>
        <source>Unable putting the computer to sleep</source>
        <translation>Počítač nelze uspat</translation>
    </message>
    <message>
        <source>Hibernation failed</source>
        <translation>Hibernace selhala</translation>
    </message>
    <message>
        <source>Unable to hibernate the computer</source>
        <translation>Počítač nelze přepnout do režimu hibernace</translation>
    </message>
</context>
<context>
    <name>StoreStart</name>
    <message>
        <source>Changes not kept</source>
        <translation>Změny se neuloží</translation>
    </message>
    <message>
        <source>config.db cannot be written. The stored lists and settings are shown, but changes made now cannot be kept in config.db.

config.db is here: %1</source>
        <translation>Do souboru config.db nelze zapisovat. Uložené seznamy a nastavení se zobrazí, ale změny provedené nyní nelze do config.db uložit.

Soubor config.db je zde: %1</translation>
    </message>
    <message>
        <source>config.db in use</source>
        <translation>Soubor config.db se používá</translation>
    </message>
    <message>
        <source>config.db is in use by another program, so the stored lists and settings cannot be read now.

Retry, or continue without the stored lists and settings? Without them, nothing of this session is kept in config.db.

config.db is here: %1</source>
        <translation>Soubor config.db používá jiný program, takže uložené seznamy a nastavení teď nelze načíst.

Zkusit znovu, nebo pokračovat bez uložených seznamů a nastavení? Bez nich se z tohoto spuštění do config.db nic neuloží.

Soubor config.db je zde: %1</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Zkusit znovu</translation>
    </message>
    <message>
        <source>Continue without them</source>
        <translation>Pokračovat bez nich</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Chyba</translation>
    </message>
    <message>
        <source>config.db cannot be opened. The stored lists and settings are not shown, and changes made now are not kept.

config.db is here: %1</source>
        <translation>Soubor config.db nelze otevřít. Uložené seznamy a nastavení se nezobrazí a změny provedené nyní se neuloží.

Soubor config.db je zde: %1</translation>
    </message>
</context>
<context>
    <name>aboutDialog</name>
    <message>
        <source>About Brivantel</source>
        <translation>O aplikaci Brivantel</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Verze</translation>
    </message>
</context>
<context>
    <name>pasteDialog</name>
    <message>
        <source>Load links</source>
        <translation>Načíst odkazy</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Zrušit</translation>
    </message>
</context>
</TS>
