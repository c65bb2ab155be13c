package net.minecraft.client.network;

/** Stand-in of the local player; its position and facing come from the entity. */
public class ClientPlayerEntity extends AbstractClientPlayerEntity {}
