package org.spongepowered.asm.mixin.injection;

import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;

/** Stand-in of the injection point annotation. */
@Retention(RetentionPolicy.CLASS)
public @interface At {
    String value();
}
