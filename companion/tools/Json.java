import java.io.IOException;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * A small reader of JSON text, enough for the mod's descriptor and its mixin configuration (the
 * build tools use the JDK only): objects become ordered maps, arrays lists, numbers doubles, and
 * true, false and null themselves. Text that is not JSON is refused with the offset where it fails.
 */
final class Json {
    private final String s;
    private int at;

    private Json(String text) {
        s = text;
    }

    static Object parse(String text) throws IOException {
        Json j = new Json(text);
        Object value = j.value();
        j.space();
        if (j.at != text.length()) throw j.error("text after the value");
        return value;
    }

    private IOException error(String what) {
        return new IOException(what + " at offset " + at);
    }

    private void space() {
        while (at < s.length() && " \t\r\n".indexOf(s.charAt(at)) >= 0) ++at;
    }

    private char next() throws IOException {
        space();
        if (at >= s.length()) throw error("unexpected end");
        return s.charAt(at);
    }

    private void expect(char c) throws IOException {
        if (next() != c) throw error("'" + c + "' expected");
        ++at;
    }

    private Object value() throws IOException {
        char c = next();
        if (c == '{') {
            ++at;
            Map<String, Object> object = new LinkedHashMap<>();
            if (next() == '}') {
                ++at;
                return object;
            }
            do {
                if (next() != '"') throw error("a key expected");
                String key = string();
                expect(':');
                object.put(key, value());
            } while (comma('}'));
            return object;
        }
        if (c == '[') {
            ++at;
            List<Object> array = new ArrayList<>();
            if (next() == ']') {
                ++at;
                return array;
            }
            do array.add(value()); while (comma(']'));
            return array;
        }
        if (c == '"') return string();
        for (Object word : new Object[] {true, false, null}) {
            String w = String.valueOf(word);
            if (s.startsWith(w, at)) {
                at += w.length();
                return word;
            }
        }
        int start = at;
        while (at < s.length() && "+-.0123456789eE".indexOf(s.charAt(at)) >= 0) ++at;
        try {
            if (start == at) throw new NumberFormatException();
            return Double.parseDouble(s.substring(start, at));
        } catch (NumberFormatException e) {
            at = start;
            throw error("a value expected");
        }
    }

    /** After an element: true at a comma (another follows), false at the closing `end`. */
    private boolean comma(char end) throws IOException {
        char c = next();
        ++at;
        if (c == ',') return true;
        if (c == end) return false;
        --at;
        throw error("',' or '" + end + "' expected");
    }

    private String string() throws IOException {
        ++at; // the opening quote
        StringBuilder out = new StringBuilder();
        while (true) {
            if (at >= s.length()) throw error("unterminated string");
            char c = s.charAt(at++);
            if (c == '"') return out.toString();
            if (c < 0x20) throw error("control character in a string");
            if (c != '\\') {
                out.append(c);
                continue;
            }
            if (at >= s.length()) throw error("unterminated string");
            char e = s.charAt(at++);
            switch (e) {
                case '"', '\\', '/' -> out.append(e);
                case 'b' -> out.append('\b');
                case 'f' -> out.append('\f');
                case 'n' -> out.append('\n');
                case 'r' -> out.append('\r');
                case 't' -> out.append('\t');
                case 'u' -> {
                    if (at + 4 > s.length()) throw error("short \\u escape");
                    try {
                        out.append((char) Integer.parseInt(s.substring(at, at + 4), 16));
                    } catch (NumberFormatException x) {
                        throw error("bad \\u escape");
                    }
                    at += 4;
                }
                default -> throw error("unknown escape \\" + e);
            }
        }
    }
}
