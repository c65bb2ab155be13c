// Writes NBT fixtures with Java's own DataOutputStream (modified UTF-8 strings) and
// GZIPOutputStream, the way the game writes its save files. Usage: java NbtFixtures.java OUT_DIR
import java.io.*;
import java.nio.file.*;
import java.util.zip.GZIPOutputStream;

public class NbtFixtures {
    // The text every fixture carries: U+0000, a two-byte, a three-byte and a four-byte character.
    static final String TEXT = "Nul\u0000 caf\u00e9 \u20ac \ud83d\ude00 end";

    static void named(DataOutputStream out, int type, String name) throws IOException {
        out.writeByte(type);
        out.writeUTF(name);
    }

    static void level(DataOutputStream out) throws IOException {
        named(out, 10, "");
        named(out, 10, "Data");
        named(out, 8, "LevelName"); out.writeUTF(TEXT);
        named(out, 3, "LastPlayed"); out.writeInt(1700000000); // an Int where the game writes a Long
        named(out, 2, "hardcore"); out.writeShort(1);          // a Short where the game writes a Byte
        named(out, 1, "GameType"); out.writeByte(3);
        // Tags the launcher skips: a list of compounds, arrays, a float and nested lists.
        named(out, 9, "Players"); out.writeByte(10); out.writeInt(2);
        for (int i = 0; i < 2; i++) { named(out, 3, "x"); out.writeInt(i); out.writeByte(0); }
        named(out, 11, "Ints"); out.writeInt(3); out.writeInt(1); out.writeInt(2); out.writeInt(3);
        named(out, 12, "Longs"); out.writeInt(1); out.writeLong(-1L);
        named(out, 7, "Bytes"); out.writeInt(2); out.writeByte(1); out.writeByte(2);
        named(out, 5, "Float"); out.writeFloat(1.5f);
        named(out, 9, "Nested"); out.writeByte(9); out.writeInt(1); out.writeByte(8); out.writeInt(1); out.writeUTF(TEXT);
        named(out, 9, "Empty"); out.writeByte(0); out.writeInt(0);
        named(out, 10, "Version");
        named(out, 8, "Name"); out.writeUTF("1.20.1");
        named(out, 3, "Id"); out.writeInt(3465);
        out.writeByte(0);
        out.writeByte(0); // end of Data
        out.writeByte(0); // end of root
    }

    static void servers(DataOutputStream out) throws IOException {
        named(out, 10, "");
        named(out, 9, "servers"); out.writeByte(10); out.writeInt(2);
        named(out, 8, "name"); out.writeUTF(TEXT);
        named(out, 8, "ip"); out.writeUTF("java.test:25566");
        named(out, 1, "acceptTextures"); out.writeByte(1);
        out.writeByte(0);
        named(out, 8, "ip"); out.writeUTF("second.test");
        named(out, 8, "name"); out.writeUTF("Second");
        named(out, 8, "icon"); out.writeUTF("");
        out.writeByte(0);
        out.writeByte(0);
    }

    interface Writer { void write(DataOutputStream out) throws IOException; }

    static void gz(Path path, Writer w) throws IOException {
        try (DataOutputStream out = new DataOutputStream(new GZIPOutputStream(Files.newOutputStream(path)))) {
            w.write(out);
        }
    }

    public static void main(String[] args) throws IOException {
        Path dir = Paths.get(args[0]);
        Files.createDirectories(dir);
        gz(dir.resolve("level.dat"), NbtFixtures::level);
        gz(dir.resolve("servers.dat"), NbtFixtures::servers);
        try (DataOutputStream out = new DataOutputStream(Files.newOutputStream(dir.resolve("text.bin")))) {
            out.writeUTF(TEXT);
        }
    }
}
