package org.spongepowered.asm.mixin.injection;

import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;

/** Stand-in of the injection point annotation (runtime retention, as the real one). */
@Retention(RetentionPolicy.RUNTIME)
public @interface At {
    String value();
}
