<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="cs_CZ">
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
</TS>
