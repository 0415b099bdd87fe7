<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pl_PL">
<context>
    <name>QObject</name>
    <message>
        <source>Error</source>
        <translation>Błąd</translation>
    </message>
    <message>
        <source>Brivantel has already launched.</source>
        <translation>Brivantel jest już uruchomiony.</translation>
    </message>
</context>
</TS>
