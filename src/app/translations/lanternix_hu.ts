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
    <message>
        <source>A sender can be followed over the internet only when a relay host is set: RelayHost in the [Deployment] group of the settings file.</source>
        <translation>Küldőt az interneten át csak akkor lehet követni, ha be van állítva a közvetítő kiszolgáló: a beállítási fájl [Deployment] csoportjában a RelayHost.</translation>
    </message>
    <message>
        <source>The settings could not be saved (%1). They apply until the program ends.</source>
        <translation>A beállításokat nem sikerült menteni (%1). A program bezárásáig érvényben maradnak.</translation>
    </message>
</context>
</TS>
