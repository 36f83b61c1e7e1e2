<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="hu_HU" sourcelanguage="en">
<context>
    <name>AppLocalizations</name>
    <message>
        <source>Lanternix</source>
        <translation>Lanterníx</translation>
    </message>
    <message>
        <source>Lumora Ravedu</source>
        <translation>Lumóra Ridoro</translation>
    </message>
    <message>
        <source>Version v%1 (%2)</source>
        <translation>Verzió v%1 (%2)</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Kilépés</translation>
    </message>
    <message>
        <source>Startup logo screen</source>
        <translation>Indító logó képernyő</translation>
    </message>
    <message>
        <source>Settings: press and hold.</source>
        <translation>Beállítások: nyomd hosszan.</translation>
    </message>
    <message>
        <source>Shutdown</source>
        <translation>Leállítás</translation>
    </message>
    <message>
        <source>Are you sure you want to shut down the computer?</source>
        <translation>Biztosan leállítod a számítógépet?</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Mégse</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>System shutdown is not supported by the toolkit on this platform.</source>
        <translation>A rendszer leállítását a keretrendszer ezen a platformon nem támogatja.</translation>
    </message>
    <message>
        <source>The operating system denied the shutdown request.</source>
        <translation>Az operációs rendszer elutasította a leállítási kérést.</translation>
    </message>
</context>
</TS>
