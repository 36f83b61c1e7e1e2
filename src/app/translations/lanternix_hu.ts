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
        <source>Lanternix stage</source>
        <translation>Lanterníx színpad</translation>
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
<context>
    <name>SettingsTexts</name>
    <message>
        <source>Settings</source>
        <translation>Beállítások</translation>
    </message>
    <message>
        <source>Version %1 (%2)</source>
        <translation>Verzió %1 (%2)</translation>
    </message>
    <message>
        <source>Search in settings</source>
        <translation>Keresés a beállításokban</translation>
    </message>
    <message>
        <source>No results for your search.</source>
        <translation>Nincs találat a keresésre.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Mégse</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Ment</translation>
    </message>
    <message>
        <source>Saving…</source>
        <translation>Mentés…</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Bezárás</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Vissza</translation>
    </message>
    <message>
        <source>On</source>
        <translation>Be</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>Ki</translation>
    </message>
    <message>
        <source>ON</source>
        <translation>BE</translation>
    </message>
    <message>
        <source>OFF</source>
        <translation>KI</translation>
    </message>
    <message>
        <source>Internet</source>
        <translation>Internet</translation>
    </message>
    <message>
        <source>Local network (TCP/IP)</source>
        <translation>Helyi hálózat (TCP/IP)</translation>
    </message>
    <message>
        <source>Projection image</source>
        <translation>Vetítési kép</translation>
    </message>
    <message>
        <source>Projection filters</source>
        <translation>Vetítés szűrése</translation>
    </message>
    <message>
        <source>Local colors</source>
        <translation>Helyi színek</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Általános</translation>
    </message>
    <message>
        <source>System actions</source>
        <translation>Rendszer műveletek</translation>
    </message>
    <message>
        <source>Loftview – Camera stream</source>
        <translation>Zenelátó – Kamera stream</translation>
    </message>
    <message>
        <source>Internet relay: %1, User: %2</source>
        <translation>Internetes közvetítés: %1, Felhasználó: %2</translation>
    </message>
    <message>
        <source>TCP server: %1, port: %2</source>
        <translation>TCP szerver: %1, port: %2</translation>
    </message>
    <message>
        <source>Device IP: %1</source>
        <translation>Eszköz IP: %1</translation>
    </message>
    <message>
        <source>Rotation: %1°, Mirroring: %2</source>
        <translation>Forgatás: %1°, Tükrözés: %2</translation>
    </message>
    <message>
        <source>Color source: %1, Scrollable: %2</source>
        <translation>Színforrás: %1, Görgethető: %2</translation>
    </message>
    <message>
        <source>Server colors</source>
        <comment>summary</comment>
        <translation>Szerver színek</translation>
    </message>
    <message>
        <source>Local colors</source>
        <comment>summary</comment>
        <translation>Helyi színek</translation>
    </message>
    <message>
        <source>Background: %1, Text: %2</source>
        <translation>Háttér: %1, Szöveg: %2</translation>
    </message>
    <message>
        <source>Language: %1, Autostart: %2</source>
        <translation>Nyelv: %1, Autostart: %2</translation>
    </message>
    <message>
        <source>Remote shutdown: %1</source>
        <translation>Távoli leállítás: %1</translation>
    </message>
    <message>
        <source>Camera stream enabled</source>
        <translation>Kamera stream engedélyezve</translation>
    </message>
    <message>
        <source>The controller can request the camera stream over the local network.</source>
        <translation>A vezérlő a helyi hálózaton keresztül kérheti a kameraképet.</translation>
    </message>
    <message>
        <source>internet mqtt sender channel relay user</source>
        <comment>keywords</comment>
        <translation>internet mqtt sender channel kozvetites felhasznalo</translation>
    </message>
    <message>
        <source>local network tcp ip port</source>
        <comment>keywords</comment>
        <translation>helyi halozat tcp ip port</translation>
    </message>
    <message>
        <source>projection image rotation mirror clip margins</source>
        <comment>keywords</comment>
        <translation>vetitesi kep forgatas tukrozes clip margok</translation>
    </message>
    <message>
        <source>projection filters chords notation highlight scroll</source>
        <comment>keywords</comment>
        <translation>vetitesi szures akkord kotta highlight scroll</translation>
    </message>
    <message>
        <source>colors background text blank</source>
        <comment>keywords</comment>
        <translation>szinek hatter szoveg blank</translation>
    </message>
    <message>
        <source>general language autostart boot screen monitor stage</source>
        <comment>keywords</comment>
        <translation>altalanos nyelv autostart boot kepernyo monitor szinpad zenesz</translation>
    </message>
    <message>
        <source>system exit shutdown</source>
        <comment>keywords</comment>
        <translation>rendszer kilepes leallas</translation>
    </message>
    <message>
        <source>camera stream webrtc video preview</source>
        <comment>keywords</comment>
        <translation>kamera stream webrtc video előnézet</translation>
    </message>
    <message>
        <source>Internet relay</source>
        <translation>Internetes közvetítés</translation>
    </message>
    <message>
        <source>Sender</source>
        <translation>Küldő</translation>
    </message>
    <message>
        <source>MQTT sender name</source>
        <translation>MQTT sender neve</translation>
    </message>
    <message>
        <source>Refresh sender list</source>
        <translation>Küldő lista frissítés</translation>
    </message>
    <message>
        <source>Loading the sender list…</source>
        <translation>A küldők listája töltődik…</translation>
    </message>
    <message>
        <source>Invalid MQTT sender</source>
        <translation>Érvénytelen MQTT küldő</translation>
    </message>
    <message>
        <source>Select a registered MQTT sender name.</source>
        <translation>Válassz regisztrált MQTT küldőnevet.</translation>
    </message>
    <message>
        <source>A sender name has at most %1 characters and no control characters.</source>
        <translation>A küldőnév legfeljebb %1 karakter, vezérlőkarakter nélkül.</translation>
    </message>
    <message>
        <source>Internet relay not set up</source>
        <translation>Nincs beállítva internetes közvetítő</translation>
    </message>
    <message>
        <source>A sender can be followed over the internet only when a relay host is set. Set RelayHost in the [Deployment] group of the settings file, or use the local network.</source>
        <translation>Interneten keresztül csak akkor követhető küldő, ha be van állítva a közvetítő szerver. Add meg a RelayHost értéket a beállításfájl [Deployment] csoportjában, vagy használd a helyi hálózatot.</translation>
    </message>
    <message>
        <source>TCP port (0..65535)</source>
        <translation>TCP port (0..65535)</translation>
    </message>
    <message>
        <source>Port must be between 0 and 65535.</source>
        <translation>A port 0..65535 között legyen.</translation>
    </message>
    <message>
        <source>Left</source>
        <translation>Bal</translation>
    </message>
    <message>
        <source>Top</source>
        <translation>Felső</translation>
    </message>
    <message>
        <source>Right</source>
        <translation>Jobb</translation>
    </message>
    <message>
        <source>Bottom</source>
        <translation>Alsó</translation>
    </message>
    <message>
        <source>Margins must be numbers from 0 to %1.</source>
        <translation>A margók 0 és %1 közötti számok legyenek.</translation>
    </message>
    <message>
        <source>Margins from controller (Border2Clip)</source>
        <translation>Margok a vezérlőtől (Border2Clip)</translation>
    </message>
    <message>
        <source>Mirror</source>
        <translation>Tükrözés</translation>
    </message>
    <message>
        <source>Rotation</source>
        <translation>Forgatás</translation>
    </message>
    <message>
        <source>Server colors</source>
        <comment>switch</comment>
        <translation>Szerver színei</translation>
    </message>
    <message>
        <source>If disabled, local colors are used.</source>
        <translation>Ha ki van kapcsolva, a helyi színek lesznek használva.</translation>
    </message>
    <message>
        <source>Show highlight</source>
        <translation>Kiemelés megjelenítése</translation>
    </message>
    <message>
        <source>Show chords</source>
        <translation>Akkordok mutatása</translation>
    </message>
    <message>
        <source>Show notation</source>
        <translation>Kotta mutatása</translation>
    </message>
    <message>
        <source>Scrollable projection</source>
        <translation>Görgethető vetítés</translation>
    </message>
    <message>
        <source>If turned off, text is auto-sized to fit the projection area.</source>
        <translation>Ha ki van kapcsolva, a szöveg automatikusan a vetítési területhez igazodik.</translation>
    </message>
    <message>
        <source>Startup logo when disconnected</source>
        <translation>Induló logo, ha nincs kapcsolat</translation>
    </message>
    <message>
        <source>If internet or local network connection is lost, show the logo screen again until connection is restored.</source>
        <translation>Ha megszakad az internet vagy a helyi hálózati kapcsolat, jelenjen meg újra a logo, amíg nincs kapcsolat.</translation>
    </message>
    <message>
        <source>Background color</source>
        <translation>Háttérszín</translation>
    </message>
    <message>
        <source>Text color</source>
        <translation>Szövegszín</translation>
    </message>
    <message>
        <source>Blank color</source>
        <translation>Blank szín</translation>
    </message>
    <message>
        <source>Highlight color</source>
        <translation>Kiemelés szín</translation>
    </message>
    <message>
        <source>Change</source>
        <translation>Vált</translation>
    </message>
    <message>
        <source>Color picker</source>
        <translation>Színválasztó</translation>
    </message>
    <message>
        <source>The sender's colors are in use. Turn off Server colors under Projection filters to change these.</source>
        <translation>A küldő színei vannak használatban. A módosításhoz kapcsold ki a Szerver színei kapcsolót a Vetítés szűrése részben.</translation>
    </message>
    <message>
        <source>Auto start</source>
        <translation>Automatikus indítás</translation>
    </message>
    <message>
        <source>Starts Lanternix when this user logs in to the desktop.</source>
        <translation>Elindítja a Lanterníxet, amikor ez a felhasználó bejelentkezik az asztalra.</translation>
    </message>
    <message>
        <source>Projection screen</source>
        <translation>Vetítés képernyője</translation>
    </message>
    <message>
        <source>The screen&apos;s number or name, or WxH+X+Y for that rectangle of the desktop. Empty: the last screen. A screen that is not plugged in is waited for.</source>
        <translation>A képernyő száma vagy neve, vagy WxH+X+Y (szélesség x magasság + X + Y) az asztal ekkora téglalapjához. Üresen: az utolsó képernyő. A nem csatlakoztatott képernyőt kivárja.</translation>
    </message>
    <message>
        <source>Last screen</source>
        <translation>Utolsó képernyő</translation>
    </message>
    <message>
        <source>Musicians&apos; screen</source>
        <translation>Zenészek képernyője</translation>
    </message>
    <message>
        <source>A second screen that shows the projection with the [Stage] settings of the settings file, for example with chords for the band. Empty: none.</source>
        <translation>Második képernyő, amely a beállításfájl [Stage] beállításaival mutatja a vetítést, például akkordokkal a zenekarnak. Üresen: nincs.</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Nincs</translation>
    </message>
    <message>
        <source>Screens now: %1</source>
        <translation>Jelenlegi képernyők: %1</translation>
    </message>
    <message>
        <source>Auto start not set</source>
        <translation>Az automatikus indítás nincs beállítva</translation>
    </message>
    <message>
        <source>The settings are saved, but the entry that starts the program at login (%1) could not be written. The log says why.</source>
        <translation>A beállítások mentve, de a bejelentkezéskor indító bejegyzést (%1) nem sikerült megírni. Az okát a napló mondja meg.</translation>
    </message>
    <message>
        <source>The settings are saved, but the entry that starts the program at login (%1) could not be removed. The log says why.</source>
        <translation>A beállítások mentve, de a bejelentkezéskor indító bejegyzést (%1) nem sikerült törölni. Az okát a napló mondja meg.</translation>
    </message>
    <message>
        <source>User interface language</source>
        <translation>Felhasználói felület nyelve</translation>
    </message>
    <message>
        <source>System default</source>
        <translation>Rendszer alapértelmezett</translation>
    </message>
    <message>
        <source>English</source>
        <translation>Angol</translation>
    </message>
    <message>
        <source>Hungarian</source>
        <translation>Magyar</translation>
    </message>
    <message>
        <source>Remote shutdown</source>
        <translation>Távoli leállítás</translation>
    </message>
    <message>
        <source>When enabled, remote epStop and epShutdown commands can stop the program.</source>
        <translation>Ha be van kapcsolva, a távoli ridoro leállíthatja a programot.</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Kilépés</translation>
    </message>
    <message>
        <source>Shutdown</source>
        <translation>Leállítás</translation>
    </message>
    <message>
        <source>Enable camera stream</source>
        <translation>Kamera stream engedélyezése</translation>
    </message>
    <message>
        <source>When enabled, the controller can request the camera feed. Camera access permission is required.</source>
        <translation>Bekapcsolás után a vezérlő kérheti a kameraképet. Ehhez kamera-hozzáférés szükséges.</translation>
    </message>
    <message>
        <source>Camera source</source>
        <translation>Kamera forrás</translation>
    </message>
    <message>
        <source>No camera found</source>
        <translation>Nem található kamera</translation>
    </message>
    <message>
        <source>The system reports no camera. Connect one and refresh the list.</source>
        <translation>A rendszer nem jelez kamerát. Csatlakoztass egyet, és frissítsd a listát.</translation>
    </message>
    <message>
        <source>Refresh devices</source>
        <translation>Eszközök frissítése</translation>
    </message>
    <message>
        <source>Looking for cameras…</source>
        <translation>Kamerák keresése…</translation>
    </message>
    <message>
        <source>Settings not stored</source>
        <translation>A beállítások nincsenek elmentve</translation>
    </message>
    <message>
        <source>The new settings are in effect now, but they could not be written to the settings file and will be lost when the program restarts.
%1</source>
        <translation>Az új beállítások most érvényesek, de nem sikerült a beállításfájlba írni őket, így a program újraindításakor elvesznek.
%1</translation>
    </message>
</context>
</TS>
